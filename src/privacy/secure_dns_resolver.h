#pragma once

// A stub resolver on the shared io_context: name servers over UDP, TCP or TLS
// (RFC 7858), the local hosts file, IPv4 first. A TLS name server is only ever
// spoken to after its certificate chain and its name have been verified; there
// is no way to make it fall back to an unencrypted or unauthenticated exchange.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async_rw_lock.h"
#include "core/result.h"

namespace ovex::privacy {

enum class DnsTransport { Udp, Tcp, Tls };

struct NameServer {
  boost::asio::ip::tcp::endpoint address;
  DnsTransport protocol = DnsTransport::Udp;
  // Checked against the certificate and sent as the server name indication.
  std::optional<std::string> tls_name;
  // A "no such name" or "no data" answer from this server ends the lookup
  // instead of asking the next server.
  bool negative_final = true;
  std::optional<boost::asio::ip::address> bind_address;
};

struct ResolverConfig {
  std::vector<NameServer> name_servers;
};

struct ResolverOptions {
  std::chrono::milliseconds timeout{5000};  // per attempt
  int attempts = 2;
  bool use_hosts_file = true;
  std::string hosts_file = "/etc/hosts";
  // Trust anchors for TLS name servers; empty means the system's store.
  std::string ca_file;
};

// "a.b.c.d:port" or "[v6]:port".
Result<boost::asio::ip::tcp::endpoint> parse_socket_address(std::string_view text);
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

// Dotted decimal for IPv4, the compressed RFC 5952 form for IPv6.
std::string address_text(const boost::asio::ip::address& address);

// The entries of a hosts file, looked up case-insensitively.
class HostsFile {
 public:
  HostsFile() = default;
  static HostsFile load(const std::string& path);
  static HostsFile parse(std::string_view text);

  // IPv4 addresses when the name has any, otherwise its IPv6 addresses.
  std::vector<boost::asio::ip::address> lookup(std::string_view name) const;

 private:
  struct Entry {
    std::vector<boost::asio::ip::address> v4;
    std::vector<boost::asio::ip::address> v6;
  };
  std::map<std::string, Entry> entries_;
};

class DnsResolver : public std::enable_shared_from_this<DnsResolver> {
 public:
  // Building never fails: a problem with the options (an unreadable CA file)
  // is reported by every lookup that would need them.
  static std::shared_ptr<DnsResolver> create(boost::asio::any_io_executor executor,
                                             ResolverConfig config, ResolverOptions options);
  ~DnsResolver();

  // The addresses of the answer in answer order, or the cause of the failure.
  boost::asio::awaitable<Result<std::vector<boost::asio::ip::address>>> lookup_ip(std::string name);

  // How many TLS sessions this resolver has opened; connections stay open and
  // are reused between lookups.
  std::uint64_t tls_connections_opened() const { return tls_connections_opened_; }

  struct TlsState;

 private:
  DnsResolver(boost::asio::any_io_executor executor, ResolverConfig config,
              ResolverOptions options);

  struct Outcome;
  using Instant = std::chrono::steady_clock::time_point;
  boost::asio::awaitable<Result<std::vector<boost::asio::ip::address>>> lookup_on_strand(
      std::string name);
  boost::asio::awaitable<Outcome> exchange(std::vector<std::uint8_t> qname, std::uint16_t qtype);
  // Each exchange gives up at `until`.
  boost::asio::awaitable<Outcome> ask(std::size_t server, const std::vector<std::uint8_t>& qname,
                                      std::uint16_t qtype, Instant until);
  boost::asio::awaitable<Outcome> ask_udp(const NameServer& server,
                                          const std::vector<std::uint8_t>& qname,
                                          std::uint16_t qtype, Instant until);
  boost::asio::awaitable<Outcome> ask_tcp(const NameServer& server,
                                          const std::vector<std::uint8_t>& qname,
                                          std::uint16_t qtype, Instant until);
  boost::asio::awaitable<Outcome> ask_tls(std::size_t server,
                                          const std::vector<std::uint8_t>& qname,
                                          std::uint16_t qtype, Instant until);

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  ResolverConfig config_;
  ResolverOptions options_;
  HostsFile hosts_;
  std::vector<std::unique_ptr<TlsState>> tls_;
  // One exchange at a time on this resolver's connections.
  AsyncRwMutex busy_;
  std::uint64_t tls_connections_opened_ = 0;
};

}  // namespace ovex::privacy
