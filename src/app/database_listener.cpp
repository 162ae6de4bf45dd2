#include "app/database_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace ovex::app {

namespace {

bool bind_loopback(int fd, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

Result<DatabaseListener> DatabaseListener::open(std::uint16_t preferred_port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format("cannot make a socket: {}", std::strerror(errno)));
  // A port that connections of an earlier run still linger on is taken again;
  // one that another program listens on is not.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Any failure of the first bind leads to port 0, where the kernel picks a free port: with 8090
  // taken, the result may be 41753.
  if (!bind_loopback(fd, preferred_port) && !bind_loopback(fd, 0)) {
    // Saved first, since close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    return fail(fmt::format("cannot bind a loopback port: {}", std::strerror(error)));
  }
  // Read back because after the fallback the requested port is not the bound one.
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(fmt::format("cannot listen on a loopback port: {}", std::strerror(error)));
  }
  return DatabaseListener(fd, ntohs(bound.sin_port));
}

// The callback is given the descriptor, not this object, so a running source survives the move.
DatabaseListener::DatabaseListener(DatabaseListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      port_(other.port_),
      turning_away_(std::exchange(other.turning_away_, 0)) {}

DatabaseListener::~DatabaseListener() {
  // The source goes before the descriptor it polls is closed.
  if (turning_away_) g_source_remove(turning_away_);
  if (fd_ >= 0) ::close(fd_);
}

std::string DatabaseListener::address() const {
  return fmt::format("127.0.0.1:{}", port_);
}

std::string DatabaseListener::url() const {
  return "http://" + address();
}

void DatabaseListener::turn_away() {
  if (turning_away_ || fd_ < 0) return;
  // Once the queue is empty, accept4 then fails with EAGAIN and ends the loop below instead of
  // blocking the GTK thread.
  g_unix_set_fd_nonblocking(fd_, TRUE, nullptr);
  turning_away_ = g_unix_fd_add(
      fd_, G_IO_IN,
      +[](int fd, GIOCondition, gpointer) -> gboolean {
        for (;;) {
          int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
          if (connection >= 0) {
            ::close(connection);
            continue;
          }
          if (errno == EINTR || errno == ECONNABORTED) continue;
          return G_SOURCE_CONTINUE;
        }
      },
      nullptr);
}

}  // namespace ovex::app
