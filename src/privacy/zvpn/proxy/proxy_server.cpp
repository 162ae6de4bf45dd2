/*
 * Binds the proxy's listening socket and hands each accepted client to a coroutine that finds out
 * which HTTP version it speaks. start_proxy_server reports a failed bind to its caller, then
 * leaves the accept loop running in the background. The loop gives each client a strand of its
 * own, and all connections share one ServerShared, which holds the manager, settings, connection
 * table and budgets. A connection must be admitted to that table before anything is read from it.
 */
#include "privacy/zvpn/proxy/proxy_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <string_view>

#include "core/log.h"
#include "privacy/zvpn/proxy/http1_connection.h"
#include "privacy/zvpn/proxy/http2_connection.h"
#include "privacy/zvpn/proxy/proxy_connection.h"

namespace ovex::privacy {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<ServerShared> shared) {
  auto strand = co_await asio::this_coro::executor;
  auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  // Told to make room, the connection stops whatever read or write it waits on.
  std::weak_ptr<beast::tcp_stream> weak = stream;
  // The callback holds the stream weakly, so being listed in the table does not keep a finished
  // connection's socket open. It posts to the strand because the stream must not be touched while
  // the connection's coroutine is using it.
  auto id = shared->connections.admit([weak, strand] {
    asio::post(strand, [weak] {
      if (auto stream = weak.lock()) {
        beast::error_code ignored;
        stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream->cancel();
      }
    });
  });
  // Without a place in the table the coroutine ends here, and the socket closes with the stream.
  if (!id) co_return;
  auto slot = std::make_shared<ConnectionSlot>(shared->connections, *id);

  beast::flat_buffer buffer;
  bool http2 = false;
  stream->expires_after(shared->settings.head_timeout);
  // Read just enough to tell the HTTP/2 preface from an HTTP/1 request line.
  for (;;) {
    auto data = buffer.data();
    std::string_view seen(static_cast<const char*>(data.data()), data.size());
    const std::size_t n = std::min(seen.size(), kHttp2Preface.size());
    // Compares only as many bytes as have arrived. With nothing read, n is 0 and the loop goes on
    // to read; "PR" still matches and reads more; "PO" of a POST differs at its second byte and is
    // settled as HTTP/1.
    if (seen.substr(0, n) != kHttp2Preface.substr(0, n)) break;
    if (n == kHttp2Preface.size()) {
      http2 = true;
      break;
    }
    auto [error, read] = co_await stream->async_read_some(buffer.prepare(4096), use_tuple);
    if (error) co_return;
    // The bytes looked at stay in the buffer, which is passed on, so the protocol's own code sees
    // the connection from its first byte.
    buffer.commit(read);
  }
  if (http2) {
    // The connection keeps its own time: no stream for the head time-out.
    stream->expires_never();
    co_await serve_http2(stream, shared, slot, strand, buffer);
  } else {
    co_await serve_http1(*stream, buffer, *shared, *slot);
  }
}

bool is_connection_error(const boost::system::error_code& error) {
  return error == asio::error::connection_aborted || error == asio::error::connection_reset ||
         error == asio::error::connection_refused || error == asio::error::timed_out ||
         error == asio::error::network_down || error == asio::error::network_unreachable ||
         error == asio::error::host_unreachable || error == asio::error::shut_down;
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<ServerShared> shared) {
  asio::steady_timer pause(acceptor.get_executor());
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(use_tuple);
    if (error) {
      if (error == asio::error::operation_aborted) {
        log::error(kZvpnLogTarget, "[ZVPN] Proxy server error: {}", error.message());
        co_return;
      }
      // An error of this kind concerns one client, so the next accept follows at once. Others,
      // such as running out of descriptors, may last, and the pause keeps the loop from spinning
      // on them.
      if (!is_connection_error(error)) {
        pause.expires_after(std::chrono::seconds(1));
        co_await pause.async_wait(use_tuple);
      }
      continue;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(asio::make_strand(acceptor.get_executor()),
                   serve_connection(std::move(socket), shared), asio::detached);
  }
}

// Each connection holds a descriptor, and relaying needs more of them; at most
// half the process's limit goes to clients, so a flood of connections never
// leaves the server unable to accept or to reach the service.
std::size_t connection_cap(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  // With a limit of 1024, a wanted 1000 becomes 512, while a wanted 100 stays 100. The lower bound
  // lets one client in even where half the limit rounds down to 0.
  return std::clamp<std::size_t>(limit.rlim_cur / 2, 1, wanted);
}

}  // namespace

Result<tcp::endpoint> start_proxy_server(std::shared_ptr<ZvpnManager> manager,
                                         ProxyServerSettings settings) {
  const std::string address = settings.host + ":" + std::to_string(settings.port);
  log::info(kZvpnLogTarget, "[ZVPN] Starting local proxy server on {}", address);

  // Taken before the manager is moved into the shared state below.
  auto executor = manager->background_executor();
  tcp::acceptor acceptor(executor);
  boost::system::error_code error;
  auto ip = asio::ip::make_address(settings.host, error);
  tcp::endpoint endpoint(ip, settings.port);
  // Each step runs only if those before it succeeded, so `error` keeps the first failure. Address
  // reuse has to be set before bind to have an effect on it.
  if (!error) acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    log::error(kZvpnLogTarget, "[ZVPN] Failed to bind proxy server: {}", error.message());
    return fail(error.message());
  }
  // If the settings ask for port 0 the system picks one, so the real port is read back for the
  // caller and for the shared state.
  auto bound = acceptor.local_endpoint(error);
  if (error) return fail(error.message());
  const std::size_t cap = connection_cap(settings.max_connections);
  auto shared =
      std::make_shared<ServerShared>(std::move(manager), std::move(settings), cap, bound.port());
  asio::co_spawn(executor, accept_loop(std::move(acceptor), std::move(shared)), asio::detached);
  return bound;
}

}  // namespace ovex::privacy
