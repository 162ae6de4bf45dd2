#pragma once
// Descriptors that no child may inherit. WebKit starts its web and network
// processes with every descriptor of the program that is not marked
// close-on-exec, and those processes run the web's code; Asio neither opens
// nor accepts sockets with the mark. So every socket is made here with the
// mark from the start, and one that only a call without the choice can make
// (Asio's accept) is marked right after. Header only, as the fuzzers build
// the libraries from their sources.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/system/error_code.hpp>

#include <cerrno>

namespace ovex {

// Marks `fd` close-on-exec.
inline boost::system::error_code set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
    return {errno, boost::system::system_category()};
  return {};
}

// Opens `socket`, a closed Asio socket or acceptor, for `protocol`, marked
// close-on-exec from the start: between Asio's own open and a mark set after
// it, another thread could start a child that takes the socket.
template <class Socket, class Protocol>
boost::system::error_code open_close_on_exec(Socket& socket, const Protocol& protocol) {
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) return {errno, boost::system::system_category()};
  boost::system::error_code ec;
  socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
  return ec;
}

}  // namespace ovex
