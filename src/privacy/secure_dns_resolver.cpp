/*
 * Turns a host name into IP addresses by trying, in this order, an address literal, the hosts file
 * and the configured name servers. A lookup hops onto the resolver's strand, takes the busy lock
 * and runs one exchange for A records and, if that yields no addresses, one for AAAA. An exchange
 * walks the servers within a time budget and hands each attempt to the UDP, TCP or TLS routine,
 * which reports either a parsed answer or an error text. TLS streams are kept per server between
 * lookups, and the busy lock stops two lookups from mixing their messages on one stream.
 */
#include "privacy/secure_dns_resolver.h"

#include <fmt/format.h>
#include <netinet/tcp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "core/close_on_exec.h"
#include "privacy/secure_dns_wire.h"

namespace ovex::privacy {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

namespace {

// With this token a failed operation yields its error code as the first tuple element instead of
// throwing, so time-outs and refused connections are handled as ordinary values.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// RFC 8467 recommends padding queries on encrypted links to blocks of 128 bytes.
constexpr std::size_t kQueryPadding = 128;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char holds for bytes above 127 where char is signed.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::uint16_t random_id() {
  std::uint16_t id = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id) != 1) {
    // The id is only a guard against spoofed replies; the system random source
    // failing is not a reason to refuse the lookup.
    id = static_cast<std::uint16_t>(std::random_device{}());
  }
  return id;
}

// Closes the connection of an exchange when its time is up, so that whatever
// operation is pending completes at once with an error. Everything runs on the
// resolver's strand, so the closing cannot race the operation.
class Deadline {
 public:
  // Must be built while the strand's coroutine holds the socket that on_expiry closes. The wait
  // runs as a separate detached coroutine, so the exchange can go on awaiting its own I/O while
  // the clock runs. An instant already in the past makes the timer fire at once.
  Deadline(const asio::strand<asio::any_io_executor>& strand,
           std::chrono::steady_clock::time_point until, std::function<void()> on_expiry)
      : state_(std::make_shared<State>(strand, std::move(on_expiry))) {
    state_->timer.expires_at(until);
    asio::co_spawn(
        strand,
        [state = state_]() -> asio::awaitable<void> {
          auto [ec] = co_await state->timer.async_wait(use_tuple);
          // A cancelled wait arrives here with an error code. The empty callback covers the other
          // case, where the timer had already fired when the Deadline was destroyed.
          if (ec || !state->on_expiry) co_return;
          state->expired = true;
          state->on_expiry();
        },
        asio::detached);
  }
  ~Deadline() {
    // Cancelling cannot recall a wait that has already completed and is queued on the strand.
    // Clearing the callback first makes that late wake-up do nothing; otherwise it could close a
    // TLS stream that has been kept for the next lookup.
    state_->on_expiry = nullptr;
    state_->timer.cancel();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Tells a time-out from a genuine network error: after the callback has closed the socket, the
  // pending operation reports a mere cancellation, and callers use this flag to choose the text.
  bool expired() const { return state_->expired; }

 private:
  // Shared between the Deadline and its waiting coroutine, because that coroutine may still have
  // to wake up once more after the Deadline is gone.
  struct State {
    State(const asio::strand<asio::any_io_executor>& strand, std::function<void()> callback)
        : timer(strand), on_expiry(std::move(callback)) {}
    asio::steady_timer timer;
    std::function<void()> on_expiry;
    bool expired = false;
  };
  std::shared_ptr<State> state_;
};

// Releases a mutex that is already held. It does not lock by itself, since locking has to be
// awaited and a constructor cannot do that.
struct Unlock {
  AsyncRwMutex& mutex;
  ~Unlock() { mutex.unlock(); }
};

std::string timeout_text(const tcp::endpoint& server) {
  return fmt::format("request to {} timed out", endpoint_text(server));
}

// The caller's phrase carries its own preposition, so "UDP from" gives "UDP from <endpoint>
// failed: <reason>".
std::string io_error_text(const char* what, const tcp::endpoint& server, const error_code& ec) {
  return fmt::format("{} {} failed: {}", what, endpoint_text(server), ec.message());
}

// DNS over TCP and TLS puts a two-byte big-endian length before each message: 300 is 0x012c and
// becomes 0x01, 0x2c. The size must fit into 16 bits, as higher bits are dropped.
std::array<std::uint8_t, 2> length_prefix(std::size_t size) {
  return {static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size & 0xff)};
}

// A TLS 1.3 server sends its session tickets after the handshake and, with
// Nagle's algorithm on its side, holds the first answer back until they are
// acknowledged. Our side has just written the query and so is in delayed-ACK
// mode, which would stall that answer by 40 ms or more; asking for a quick
// acknowledgement after each write (it also flushes one already pending) keeps
// the first answer on a new connection as fast as the later ones.
void quick_ack(tcp::socket::lowest_layer_type& socket) {
  // The kernel does not keep this option set for good, which is why it is requested again after
  // each write. The result is ignored because a failure costs time, not correctness.
  int on = 1;
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

}  // namespace

// Accepts numeric addresses only and resolves no names. The brackets are mandatory for IPv6 and
// refused for IPv4, and a port is required. Port 0 passes the check.
Result<tcp::endpoint> parse_socket_address(std::string_view text) {
  const auto invalid = [] { return fail("invalid socket address syntax"); };
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    // For "[v6]:853" the character after the bracket must be the colon, and the port starts two
    // past the bracket. The size test comes before the index, so a text that ends in "]" is
    // rejected without reading past its end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return invalid();
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return invalid();
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // A second colon means an IPv6 address without brackets, where the last group could not be
    // told from a port.
    if (host.find(':') != std::string_view::npos) return invalid();
  }
  error_code ec;
  auto address = asio::ip::make_address(std::string(host), ec);
  // Reading the first character is valid here, as an empty text has already been rejected for lack
  // of a colon.
  if (ec || (text.front() == '[') != address.is_v6()) return invalid();
  unsigned value = 0;
  auto [end, err] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The end pointer must reach the end of the text, so "53x" fails although 53 was read. A value
  // such as 70000 fits into unsigned and is caught by the range test; one too large for unsigned
  // is reported through err.
  if (port.empty() || err != std::errc{} || end != port.data() + port.size() || value > 65535) {
    return invalid();
  }
  return tcp::endpoint(address, static_cast<unsigned short>(value));
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  if (endpoint.address().is_v6()) {
    return fmt::format("[{}]:{}", address_text(endpoint.address()), endpoint.port());
  }
  return fmt::format("{}:{}", address_text(endpoint.address()), endpoint.port());
}

std::string address_text(const asio::ip::address& address) {
  return address.to_string();
}

HostsFile HostsFile::load(const std::string& path) {
  std::ifstream in(path);
  // A hosts file that cannot be opened counts as an empty one, so lookups go on to the name
  // servers.
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

// Reads an address followed by any number of names per line. Lines without a valid address are
// skipped rather than failing the whole file. A name that appears on several lines collects the
// addresses of them all, in file order.
HostsFile HostsFile::parse(std::string_view text) {
  HostsFile hosts;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    std::string address_field;
    if (!(fields >> address_field)) continue;
    error_code ec;
    auto address = asio::ip::make_address(address_field, ec);
    if (ec) continue;
    std::string name;
    while (fields >> name) {
      // Names are stored in lower case without the trailing dot, the same form that lookup gives
      // its key. "Host." and "host" therefore share one entry, while a lone "." becomes empty and
      // is skipped.
      if (name.back() == '.') name.pop_back();
      if (name.empty()) continue;
      Entry& entry = hosts.entries_[lower(name)];
      auto& list = address.is_v4() ? entry.v4 : entry.v6;
      // Keeps an address once per name, even if the file repeats it.
      if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(address);
    }
  }
  return hosts;
}

std::vector<asio::ip::address> HostsFile::lookup(std::string_view name) const {
  std::string key = lower(name);
  if (!key.empty() && key.back() == '.') key.pop_back();
  auto it = entries_.find(key);
  if (it == entries_.end()) return {};
  return it->second.v4.empty() ? it->second.v6 : it->second.v4;
}

// The TLS side of one name server. For a TLS server either context is set or setup_error says why
// it is not. A null stream means that no connection is being kept.
struct DnsResolver::TlsState {
  // Declared before the stream so that the stream goes first.
  std::shared_ptr<ssl::context> context;
  std::string setup_error;
  std::shared_ptr<ssl::stream<tcp::socket>> stream;
};

// The result of one exchange: without an answer, error holds the cause. An answer may still carry
// a DNS error code, which exchange has to judge.
struct DnsResolver::Outcome {
  std::optional<wire::Answer> answer;
  std::string error;
};

// The constructor is private, so std::make_shared cannot reach it. Going through this function
// puts the resolver under a shared_ptr, which shared_from_this needs during a lookup.
std::shared_ptr<DnsResolver> DnsResolver::create(asio::any_io_executor executor,
                                                 ResolverConfig config, ResolverOptions options) {
  return std::shared_ptr<DnsResolver>(
      new DnsResolver(std::move(executor), std::move(config), std::move(options)));
}

DnsResolver::DnsResolver(asio::any_io_executor executor, ResolverConfig config,
                         ResolverOptions options)
    : strand_(asio::make_strand(std::move(executor))),
      config_(std::move(config)),
      options_(std::move(options)) {
  // The hosts file is read once, here; later edits are seen by a newly created resolver, not by
  // this one.
  if (options_.use_hosts_file) hosts_ = HostsFile::load(options_.hosts_file);
  for (const auto& server : config_.name_servers) {
    // Servers without TLS get an entry too, which keeps tls_ and name_servers in step so that one
    // index serves both.
    auto state = std::make_unique<TlsState>();
    if (server.protocol == DnsTransport::Tls) {
      // Without a name to compare, the server's identity could not be checked, so this server is
      // left without a context and ask_tls refuses to use it.
      if (!server.tls_name || server.tls_name->empty()) {
        state->setup_error =
            fmt::format("no TLS server name to verify {} against", endpoint_text(server.address));
      } else {
        auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
        SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
        // An OpenSSL client otherwise finishes the handshake even if the certificate chain does
        // not verify; this mode makes it abort.
        context->set_verify_mode(ssl::verify_peer);
        error_code ec;
        if (options_.ca_file.empty()) {
          context->set_default_verify_paths(ec);
        } else {
          context->load_verify_file(options_.ca_file, ec);
        }
        if (ec) {
          state->setup_error =
              fmt::format("cannot load the trusted certificates{}: {}",
                          options_.ca_file.empty() ? "" : " " + options_.ca_file, ec.message());
        } else {
          state->context = std::move(context);
        }
      }
    }
    tls_.push_back(std::move(state));
  }
}

// Defined here and not in the header, because destroying the unique_ptr elements of tls_ needs the
// complete TlsState.
DnsResolver::~DnsResolver() = default;

asio::awaitable<Result<std::vector<asio::ip::address>>> DnsResolver::lookup_ip(std::string name) {
  // The work runs on the strand while the caller resumes on its own executor, so sockets, timers
  // and the kept streams are used from one strand whatever thread the caller is on.
  co_return co_await asio::co_spawn(strand_, lookup_on_strand(std::move(name)),
                                    asio::use_awaitable);
}

asio::awaitable<Result<std::vector<asio::ip::address>>> DnsResolver::lookup_on_strand(
    std::string name) {
  // Holds the resolver for the rest of the lookup even if its owner drops it. It is declared
  // before the Unlock guard and so destroyed after it, which means that the mutex still exists
  // when it is released.
  auto keep_alive = shared_from_this();
  error_code ec;
  // Literals and hosts entries are answered before the busy lock is taken, so they do not wait for
  // a slow network lookup.
  auto literal = asio::ip::make_address(name, ec);
  if (!ec) co_return std::vector<asio::ip::address>{literal};
  if (options_.use_hosts_file) {
    auto from_hosts = hosts_.lookup(name);
    if (!from_hosts.empty()) co_return from_hosts;
  }
  auto qname = wire::encode_name(name);
  if (!qname) co_return fail(qname.error());

  co_await busy_.lock();
  Unlock unlock{busy_};

  // IPv6 addresses are asked for only when the name has no IPv4 address.
  for (std::uint16_t qtype : {wire::kTypeA, wire::kTypeAaaa}) {
    Outcome outcome = co_await exchange(*qname, qtype);
    if (!outcome.answer) co_return fail(outcome.error);
    // NXDOMAIN concerns the name itself and not one record type, so asking for AAAA as well would
    // be pointless. An answer without A records but with no error lets the loop go on to AAAA.
    if (outcome.answer->rcode == wire::kRcodeNxDomain) {
      co_return fail(fmt::format("no record found for {} (NXDOMAIN)", wire::name_text(*qname)));
    }
    if (!outcome.answer->addresses.empty()) co_return std::move(outcome.answer->addresses);
  }
  co_return fail(fmt::format("no A or AAAA records found for {}", wire::name_text(*qname)));
}

asio::awaitable<DnsResolver::Outcome> DnsResolver::exchange(std::vector<std::uint8_t> qname,
                                                            std::uint16_t qtype) {
  // Stands as the error when the server list is empty and neither loop body runs.
  std::string last_error = "no name servers are configured";
  // However many servers there are, a lookup waits at most the time-out of
  // each of its attempts, so that a network that drops packets cannot hold
  // the caller (and the service lock) for servers times attempts time-outs.
  int attempts = std::max(1, options_.attempts);
  // The budget belongs to one record type, as this function is called once for each. With the
  // defaults it is 5000 ms times 2, or 10 s. Two servers that stay silent use seconds 0 to 5 and 5
  // to 10, so the second attempt ends at the budget check with the last time-out as its error.
  auto budget_end = std::chrono::steady_clock::now() + options_.timeout * attempts;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    for (std::size_t i = 0; i < config_.name_servers.size(); ++i) {
      const NameServer& server = config_.name_servers[i];
      auto now = std::chrono::steady_clock::now();
      if (now >= budget_end) co_return Outcome{std::nullopt, std::move(last_error)};
      auto until = std::min(now + options_.timeout, budget_end);
      Outcome outcome = co_await ask(i, qname, qtype, until);
      if (!outcome.answer) {
        last_error = std::move(outcome.error);
        continue;
      }
      std::uint16_t rcode = outcome.answer->rcode;
      if (rcode == wire::kRcodeNoError || rcode == wire::kRcodeNxDomain) {
        bool negative = rcode == wire::kRcodeNxDomain || outcome.answer->addresses.empty();
        // A server whose negative answers are not final is treated like a failed one: the text is
        // kept in case no other server does better, and the next server is asked.
        if (negative && !server.negative_final) {
          last_error = fmt::format("{} answered {} with no addresses",
                                   endpoint_text(server.address), wire::rcode_text(rcode));
          continue;
        }
        co_return outcome;
      }
      // Other response codes, such as a server failure, say nothing about the name, so the search
      // goes on.
      last_error =
          fmt::format("{} answered {}", endpoint_text(server.address), wire::rcode_text(rcode));
    }
  }
  co_return Outcome{std::nullopt, std::move(last_error)};
}

asio::awaitable<DnsResolver::Outcome> DnsResolver::ask(std::size_t server,
                                                       const std::vector<std::uint8_t>& qname,
                                                       std::uint16_t qtype, Instant until) {
  // The routines take the query name by reference; it lives in the frame of exchange, which stays
  // suspended until they finish. TLS gets the index instead of the server because it also needs
  // the matching tls_ entry.
  switch (config_.name_servers[server].protocol) {
    case DnsTransport::Udp:
      co_return co_await ask_udp(config_.name_servers[server], qname, qtype, until);
    case DnsTransport::Tcp:
      co_return co_await ask_tcp(config_.name_servers[server], qname, qtype, until);
    case DnsTransport::Tls:
      co_return co_await ask_tls(server, qname, qtype, until);
  }
  co_return Outcome{std::nullopt, "unknown transport"};
}

asio::awaitable<DnsResolver::Outcome> DnsResolver::ask_udp(const NameServer& server,
                                                           const std::vector<std::uint8_t>& qname,
                                                           std::uint16_t qtype, Instant until) {
  udp::endpoint target(server.address.address(), server.address.port());
  auto socket = std::make_shared<udp::socket>(strand_);
  error_code ec;
  ec = open_close_on_exec(*socket, target.protocol());
  // Port 0 lets the system choose the source port. Binding has to come before connecting, which
  // would otherwise pick the local address itself.
  if (!ec && server.bind_address) socket->bind(udp::endpoint(*server.bind_address, 0), ec);
  // A connected socket only takes datagrams from the server and reports an
  // unreachable port at once instead of after the time-out.
  if (!ec) socket->connect(target, ec);
  if (ec) co_return Outcome{std::nullopt, io_error_text("UDP to", server.address, ec)};

  {
    // The block ends this deadline before the TCP retry starts. That retry sets up its own with
    // the same instant, so falling back to TCP does not extend the time allowed.
    Deadline deadline(strand_, until, [socket] {
      error_code ignored;
      socket->close(ignored);
    });
    std::uint16_t id = random_id();
    auto query = wire::build_query(id, qname, qtype);
    auto [send_ec, sent] = co_await socket->async_send(asio::buffer(query), use_tuple);
    if (send_ec) {
      co_return Outcome{std::nullopt, deadline.expired()
                                          ? timeout_text(server.address)
                                          : io_error_text("UDP to", server.address, send_ec)};
    }
    // No UDP payload is larger than this, so a reply cannot be cut off by the buffer.
    std::vector<std::uint8_t> buffer(65535);
    while (true) {
      auto [recv_ec, size] = co_await socket->async_receive(asio::buffer(buffer), use_tuple);
      if (recv_ec) {
        co_return Outcome{std::nullopt, deadline.expired()
                                            ? timeout_text(server.address)
                                            : io_error_text("UDP from", server.address, recv_ec)};
      }
      auto parsed = wire::parse_answer(std::span(buffer.data(), size), id, qname, qtype);
      if (!parsed) co_return Outcome{std::nullopt, parsed.error()};
      if (!*parsed) continue;  // not ours: keep waiting for the real reply
      if (!(*parsed)->truncated) co_return Outcome{std::move(**parsed), {}};
      break;
    }
  }
  // The answer did not fit into a datagram: ask the same server over TCP.
  co_return co_await ask_tcp(server, qname, qtype, until);
}

asio::awaitable<DnsResolver::Outcome> DnsResolver::ask_tcp(const NameServer& server,
                                                           const std::vector<std::uint8_t>& qname,
                                                           std::uint16_t qtype, Instant until) {
  auto socket = std::make_shared<tcp::socket>(strand_);
  Deadline deadline(strand_, until, [socket] {
    error_code ignored;
    socket->close(ignored);
  });
  const auto failure = [&](const char* what, const error_code& ec) {
    return Outcome{std::nullopt, deadline.expired() ? timeout_text(server.address)
                                                    : io_error_text(what, server.address, ec)};
  };
  error_code ec;
  ec = open_close_on_exec(*socket, server.address.protocol());
  if (!ec && server.bind_address) socket->bind(tcp::endpoint(*server.bind_address, 0), ec);
  if (ec) co_return failure("TCP connection to", ec);
  auto [connect_ec] = co_await socket->async_connect(server.address, use_tuple);
  if (connect_ec) co_return failure("TCP connection to", connect_ec);

  std::uint16_t id = random_id();
  auto query = wire::build_query(id, qname, qtype);
  auto prefix = length_prefix(query.size());
  // Length and query are sent by one gathered write without copying. Both buffers live in the
  // coroutine frame and so outlast the awaited write.
  std::array<asio::const_buffer, 2> message{asio::buffer(prefix), asio::buffer(query)};
  auto [write_ec, written] = co_await asio::async_write(*socket, message, use_tuple);
  if (write_ec) co_return failure("TCP exchange with", write_ec);
  while (true) {
    std::array<std::uint8_t, 2> length{};
    auto [head_ec, head] = co_await asio::async_read(*socket, asio::buffer(length), use_tuple);
    if (head_ec) co_return failure("TCP exchange with", head_ec);
    // The bytes 0x01, 0x2c give 300. The whole body is read before it is parsed, so a reply that
    // is not ours can be skipped with the stream still at a message boundary.
    std::vector<std::uint8_t> reply(static_cast<std::size_t>(length[0] << 8 | length[1]));
    auto [body_ec, body] = co_await asio::async_read(*socket, asio::buffer(reply), use_tuple);
    if (body_ec) co_return failure("TCP exchange with", body_ec);
    auto parsed = wire::parse_answer(reply, id, qname, qtype);
    if (!parsed) co_return Outcome{std::nullopt, parsed.error()};
    if (!*parsed) continue;
    // TCP is already the fallback for truncated datagrams, so there is nothing larger to switch to
    // and the server counts as failed.
    if ((*parsed)->truncated) {
      co_return Outcome{std::nullopt, fmt::format("{} sent a truncated reply over TCP",
                                                  endpoint_text(server.address))};
    }
    co_return Outcome{std::move(**parsed), {}};
  }
}

asio::awaitable<DnsResolver::Outcome> DnsResolver::ask_tls(std::size_t index,
                                                           const std::vector<std::uint8_t>& qname,
                                                           std::uint16_t qtype, Instant until) {
  const NameServer& server = config_.name_servers[index];
  TlsState& state = *tls_[index];
  // Servers whose setup failed report the stored cause on each lookup, before a socket is opened.
  if (!state.context) co_return Outcome{std::nullopt, state.setup_error};

  // A kept connection may have been closed by the server while it was idle;
  // that costs one fresh connection, not the lookup.
  for (int round = 0; round < 2; ++round) {
    bool reused = state.stream != nullptr;
    if (!reused) {
      state.stream = std::make_shared<ssl::stream<tcp::socket>>(strand_, *state.context);
    }
    // The local copy keeps the stream alive until this round is over, even after state.stream has
    // been reset. The deadline shares it too and closes the bare socket, since a TLS shutdown
    // would itself have to wait for the network.
    auto stream = state.stream;
    Deadline deadline(strand_, until, [stream] {
      error_code ignored;
      stream->lowest_layer().close(ignored);
    });
    std::string error;
    const auto failed = [&](const char* what, const error_code& ec) {
      error = deadline.expired() ? timeout_text(server.address)
                                 : io_error_text(what, server.address, ec);
    };

    if (!reused) {
      SSL* ssl_handle = stream->native_handle();
      const std::string& name = *server.tls_name;
      error_code parse_ec;
      asio::ip::make_address(name, parse_ec);
      bool name_set = false;
      if (!parse_ec) {
        // A numeric name is matched against the certificate's IP entries. No server name
        // indication is sent for it, as that extension carries DNS names.
        name_set = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_handle), name.c_str()) == 1;
      } else {
        // The name must stand in the certificate's subjectAltName: RFC 9525
        // 6.3 rules out the subject's common name, which OpenSSL would
        // otherwise check when a certificate has no DNS name.
        SSL_set_hostflags(
            ssl_handle, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        name_set = SSL_set_tlsext_host_name(ssl_handle, name.c_str()) == 1 &&
                   SSL_set1_host(ssl_handle, name.c_str()) == 1;
      }
      // Without the name in place the certificate check would accept any
      // trusted certificate, so the connection is not even opened.
      if (!name_set) {
        state.stream.reset();
        co_return Outcome{std::nullopt, fmt::format("cannot verify {} against the TLS name {}",
                                                    endpoint_text(server.address), name)};
      }
      auto& socket = stream->lowest_layer();
      error_code ec;
      ec = open_close_on_exec(socket, server.address.protocol());
      if (!ec && server.bind_address) socket.bind(tcp::endpoint(*server.bind_address, 0), ec);
      if (!ec) std::tie(ec) = co_await socket.async_connect(server.address, use_tuple);
      if (ec) {
        failed("TLS connection to", ec);
        // A fresh connection that fails ends the attempt at once; the second round is meant for
        // kept connections.
        state.stream.reset();
        co_return Outcome{std::nullopt, error};
      }
      socket.set_option(tcp::no_delay(true), ec);
      auto [handshake_ec] = co_await stream->async_handshake(ssl::stream_base::client, use_tuple);
      if (handshake_ec) {
        // OpenSSL reports a rejected certificate as a general handshake error, and the verify
        // result holds the real reason. After an expiry the time-out text takes precedence.
        long verify = SSL_get_verify_result(ssl_handle);
        if (verify != X509_V_OK && !deadline.expired()) {
          error = fmt::format("TLS handshake with {} failed: certificate verify failed: {}",
                              endpoint_text(server.address), X509_verify_cert_error_string(verify));
        } else {
          failed("TLS handshake with", handshake_ec);
        }
        state.stream.reset();
        co_return Outcome{std::nullopt, error};
      }
      // Counts completed handshakes, so failed connection attempts and reused streams do not add
      // to it.
      ++tls_connections_opened_;
    }

    // A server that does not speak EDNS answers a query with an OPT record
    // FORMERR and no OPT record of its own; RFC 6891 6.2.2 has such a query
    // asked again without one.
    std::size_t padding = kQueryPadding;
    while (error.empty()) {
      std::uint16_t id = random_id();
      auto query = wire::build_query(id, qname, qtype, padding);
      auto prefix = length_prefix(query.size());
      // Putting the length in front of the query in the same buffer hands both to TLS in a single
      // write.
      query.insert(query.begin(), prefix.begin(), prefix.end());
      auto [write_ec, written] =
          co_await asio::async_write(*stream, asio::buffer(query), use_tuple);
      if (write_ec) failed("TLS exchange with", write_ec);
      quick_ack(stream->lowest_layer());
      std::optional<wire::Answer> answer;
      while (error.empty() && !answer) {
        std::array<std::uint8_t, 2> length{};
        auto [head_ec, head] = co_await asio::async_read(*stream, asio::buffer(length), use_tuple);
        if (head_ec) {
          failed("TLS exchange with", head_ec);
          break;
        }
        std::vector<std::uint8_t> reply(static_cast<std::size_t>(length[0] << 8 | length[1]));
        auto [body_ec, body] = co_await asio::async_read(*stream, asio::buffer(reply), use_tuple);
        if (body_ec) {
          failed("TLS exchange with", body_ec);
          break;
        }
        auto parsed = wire::parse_answer(reply, id, qname, qtype);
        if (!parsed) {
          error = parsed.error();
          break;
        }
        // The answer is still empty, so the inner loop reads the next message. This passes over a
        // late reply to an earlier query on the kept connection.
        if (!*parsed) continue;
        if ((*parsed)->truncated) {
          error = fmt::format("{} sent a truncated reply over TLS", endpoint_text(server.address));
          break;
        }
        answer = std::move(**parsed);
      }
      if (!answer) break;
      // Testing the padding limits this to one repeat: it is 128 for the first query and 0 for the
      // second. A second FORMERR is returned as the answer, and exchange then moves on to the next
      // server.
      if (answer->rcode == wire::kRcodeFormErr && !answer->edns && padding != 0) {
        padding = 0;
        continue;
      }
      // Leaves state.stream set, so the next lookup reuses the connection.
      co_return Outcome{std::move(*answer), {}};
    }
    // After an error the stream may be closed or stand in the middle of a message, so it is
    // dropped. If it was a kept one and time remains, the next round finds no stream and connects
    // afresh with the same time limit; a failure there returns here.
    state.stream.reset();
    if (!reused || deadline.expired()) co_return Outcome{std::nullopt, error};
  }
  co_return Outcome{std::nullopt, "TLS exchange failed"};
}

}  // namespace ovex::privacy
