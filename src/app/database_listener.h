#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"

namespace ovex::app {

// The port the database server has always listened on, kept as the first
// choice so that what relies on it goes on working.
inline constexpr std::uint16_t kPreferredDatabasePort = 8090;

// The loopback address of the database server that the program starts. The
// program itself listens on it for its whole run and hands the socket to each
// run of the server, so that no other program (another user's, say) can take
// the address before the server starts, while it starts again, or after it
// has been given up: what the pages send there reaches the program's own
// server or nobody.
class DatabaseListener {
 public:
  // Listens on 127.0.0.1:`preferred_port`, or on a free loopback port when
  // another program holds that one.
  static Result<DatabaseListener> open(std::uint16_t preferred_port);

  DatabaseListener(DatabaseListener&& other) noexcept;
  DatabaseListener& operator=(DatabaseListener&&) = delete;
  DatabaseListener(const DatabaseListener&) = delete;
  DatabaseListener& operator=(const DatabaseListener&) = delete;
  ~DatabaseListener();

  // The listening socket, for the server to inherit.
  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }
  // "127.0.0.1:PORT", as the server's --http takes it.
  std::string address() const;
  // "http://127.0.0.1:PORT", as the pages reach it.
  std::string url() const;

  // Once the server is given up: every connection is closed as soon as it
  // arrives, so that a page learns at once that no server answers, and the
  // address stays the program's. GTK thread.
  void turn_away();

 private:
  DatabaseListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}

  int fd_ = -1;
  std::uint16_t port_ = 0;
  unsigned turning_away_ = 0;
};

}  // namespace ovex::app
