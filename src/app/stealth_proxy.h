#pragma once
// Whose program listens on the stealth proxy's address. Anyone on the machine
// may listen on a loopback port that is free, and a stealth card sends every
// request, headers and all, to whatever listens there: it may only go through
// a proxy that the user's own program (zvpn_cli) serves.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace ovex::app {

// The owners of the listening sockets that a connection to 127.0.0.1:`port`
// reaches, as the kernel lists its TCP sockets in `proc_net` (tcp, tcp6): the
// sockets bound to 127.0.0.1 when there are any, else those bound to every
// IPv4 address, else the IPv6 ones that take IPv4 connections. Empty when
// nothing listens.
std::vector<uid_t> loopback_listener_owners(std::uint16_t port,
                                            const std::filesystem::path& proc_net = "/proc/net");

// Succeeds when `proxy_url` is a loopback address on which only programs of
// `user` listen; otherwise says that the ZVPN proxy is not running, and why.
Result<void> check_own_stealth_proxy(const std::string& proxy_url, uid_t user,
                                     const std::filesystem::path& proc_net = "/proc/net");

}  // namespace ovex::app
