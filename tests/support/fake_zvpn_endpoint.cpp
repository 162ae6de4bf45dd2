#include "fake_zvpn_endpoint.h"

#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "core/http_client.h"
#include "self_signed_certificate.h"

namespace ovex::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string lower(std::string text) {
  // tolower is only defined for values an unsigned char can hold, so a negative char has to be
  // cast first.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The envelope, and the Base64 of its body when that leads it as the proxy
// writes it. Megabytes of Base64 go through the JSON reader at a few MB/s, so
// that member is cut out and only the small rest is parsed; any other shape
// (escapes in the body, another order) is parsed whole.
std::pair<nlohmann::json, std::optional<std::string_view>> read_envelope(std::string_view text) {
  static constexpr std::string_view opening = R"({"body":")";
  if (text.starts_with(opening)) {
    const std::size_t end = text.find('"', opening.size());
    // For {"body":"QUJD","url":"/x"} this is QUJD, and the rest becomes {"url":"/x"}. The view
    // points into the caller's text, which must outlive it.
    std::string_view encoded = text.substr(opening.size(), end - opening.size());
    if (end != std::string_view::npos && encoded.find('\\') == std::string_view::npos &&
        text.substr(end, 2) == "\",") {
      std::string rest = "{" + std::string(text.substr(end + 2));
      nlohmann::json envelope = nlohmann::json::parse(rest, nullptr, false);
      // A second "body" in the rest, or a rest that does not parse, falls through to the whole
      // parse below.
      if (envelope.is_object() && !envelope.contains("body")) return {envelope, encoded};
    }
  }
  // With exceptions turned off, bad JSON gives a discarded value, which callers detect because it
  // is not an object.
  return {nlohmann::json::parse(text, nullptr, false), std::nullopt};
}

}  // namespace

// Names match whatever their case, and the first of several fields with the same name wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (lower(key) == lower(std::string(name))) return value;
  return std::nullopt;
}

std::string base64(std::string_view bytes) {
  if (sodium_init() < 0) std::abort();
  // The encoded length includes a terminating NUL, so 3 bytes need 5 characters here; pop_back
  // removes the NUL again.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// Accepts only padded standard Base64 that is valid to its last character. Empty text decodes to
// an empty string, not to nullopt.
std::optional<std::string> unbase64(std::string_view text) {
  if (sodium_init() < 0) std::abort();
  // Rounded up so that a length that is not a multiple of 4 still fits: 8 characters reserve 9
  // bytes, of which at most 6 are used.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // Given an end pointer, sodium stops at the first character it cannot decode and may still
  // report success, so the pointer is compared with the end of the text.
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The mutex guards open_fds and workers, and pairs with the stopped condition; the two atomics can
// be read without it. The handler is called with no lock held and from several connection threads
// at once, so it must do its own locking.
struct TestHttpServer::Impl {
  RequestHandler handler;
  Options options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  std::optional<SelfSignedCertificate> certificate;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> accepted{0};
  std::mutex mutex;
  std::condition_variable stopped;
  std::vector<int> open_fds;
  std::vector<std::thread> workers;
  std::thread accept_thread;

  template <class Stream>
  void serve(Stream& stream) {
    // Kept across requests, because a read may already have taken in the start of the next one.
    beast::flat_buffer buffer;
    for (;;) {
      // A parser handles a single message, so each request needs a new one.
      http::request_parser<http::string_body> parser;
      // Raises Beast's default limit of 1 MiB for a request body to 64 MiB, since proxied bodies
      // arrive as Base64 inside JSON.
      parser.body_limit(64 * 1024 * 1024);
      parser.header_limit(1024 * 1024);
      beast::error_code ec;
      http::read(stream, buffer, parser, ec);
      // Also the normal way out: the client closed the connection, or the destructor shut the
      // socket down.
      if (ec) return;
      auto& message = parser.get();
      RecordedRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      for (const auto& field : message)
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      request.body = std::move(message.body());

      ScriptedReply reply = handler(request);
      if (reply.never_answer) {
        std::unique_lock lock(mutex);
        // Holds the connection open and silent until the destructor sets stopping and notifies.
        stopped.wait(lock, [&] { return stopping.load(); });
        return;
      }
      http::response<http::string_body> response;
      response.version(11);
      response.result(static_cast<unsigned>(reply.status));
      // insert keeps repeated names as separate fields, where set would replace the earlier one.
      for (const auto& [name, value] : reply.headers) response.insert(name, value);
      response.body() = std::move(reply.body);
      response.keep_alive(message.keep_alive());
      // Sets Content-Length from the body, so it has to come after the body is in place.
      response.prepare_payload();
      http::write(stream, response, ec);
      if (ec || !message.keep_alive()) return;
    }
  }

  void run_connection(tcp::socket socket) {
    if (tls) {
      asio::ssl::stream<tcp::socket&> stream(socket, *tls);
      beast::error_code ec;
      stream.handshake(asio::ssl::stream_base::server, ec);
      // After a failed handshake nothing is served, but the cleanup below still runs.
      if (!ec) serve(stream);
    } else {
      serve(socket);
    }
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    std::lock_guard lock(mutex);
    // The descriptor leaves the list while the socket is still open. Closing first would let the
    // system reuse the number, and the destructor could then shut down an unrelated descriptor.
    std::erase(open_fds, socket.native_handle());
  }

  void accept_loop() {
    for (;;) {
      tcp::socket socket(io);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      // Tested before the error and the count, so the destructor's wake-up connection is neither
      // counted nor served.
      if (stopping) return;
      if (ec) continue;
      // Counts TCP connections, including those whose TLS handshake fails later.
      ++accepted;
      std::lock_guard lock(mutex);
      open_fds.push_back(socket.native_handle());
      // Started under the lock, so the new thread cannot erase its descriptor before this block is
      // done. Finished threads stay in workers until the destructor joins them.
      workers.emplace_back(
          [this, s = std::move(socket)]() mutable { run_connection(std::move(s)); });
    }
  }
};

TestHttpServer::TestHttpServer(RequestHandler handler, Options options)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->options = options;
  if (options.tls) {
    impl_->certificate.emplace();
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(impl_->certificate->cert_pem()));
    impl_->tls->use_private_key(asio::buffer(impl_->certificate->key_pem()),
                                asio::ssl::context::pem);
  }
  // Port 0 lets the system choose a free port, which is read back after bind.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Started last, because the loop uses everything set up above. Clients may connect as soon as
  // listen has returned; they queue until accepted.
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

TestHttpServer::~TestHttpServer() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the mutex so that a thread in the never_answer wait cannot check the flag, miss
    // the notification and sleep on.
    impl_->stopping = true;
    // Waking blocked reads ends every connection thread.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->stopped.notify_all();
  // A connection of our own wakes the blocking accept.
  {
    asio::io_context io;
    tcp::socket poke(io);
    beast::error_code ec;
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ec);
  }
  impl_->accept_thread.join();
  std::vector<std::thread> workers;
  {
    // The accept thread may have passed its stopping check before the flag was set and added a
    // connection after the first sweep. Now that it is joined the list can only shrink, so this
    // second sweep reaches such late ones.
    std::lock_guard lock(impl_->mutex);
    workers = std::move(impl_->workers);
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without the lock, which run_connection needs in order to finish. A handler still
  // running is waited for.
  for (auto& worker : workers) worker.join();
}

std::uint16_t TestHttpServer::port() const {
  return impl_->port;
}

std::size_t TestHttpServer::connections_accepted() const {
  return impl_->accepted;
}

std::string TestHttpServer::origin() const {
  return std::string(impl_->options.tls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port);
}

const std::string& TestHttpServer::ca_file() const {
  // Gives the reference something lasting to point to when there is no certificate.
  static const std::string none;
  return impl_->certificate ? impl_->certificate->cert_file() : none;
}

FakeZvpnEndpoint::FakeZvpnEndpoint(Options options) : options_(std::move(options)) {
  server_ = std::make_unique<TestHttpServer>(
      [this](const RecordedRequest& request) { return handle(request); },
      TestHttpServer::Options{options_.tls});
}

FakeZvpnEndpoint::~FakeZvpnEndpoint() {
  // Joins the connection threads first, as they call handle() and use the members of this object.
  server_.reset();
}

std::string FakeZvpnEndpoint::base_url() const {
  return server_->origin() + options_.base_path;
}
const std::string& FakeZvpnEndpoint::ca_file() const {
  return server_->ca_file();
}
std::uint16_t FakeZvpnEndpoint::port() const {
  return server_->port();
}

void FakeZvpnEndpoint::script(const std::string& path, RequestHandler handler) {
  // Replaces an earlier handler for the path; requests already being handled keep the copy they
  // took.
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

void FakeZvpnEndpoint::script_reply(const std::string& path, ScriptedReply reply) {
  script(path, [reply](const RecordedRequest&) { return reply; });
}

void FakeZvpnEndpoint::set_origin(std::string origin) {
  std::lock_guard lock(mutex_);
  origin_ = std::move(origin);
}

std::vector<RecordedRequest> FakeZvpnEndpoint::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = recorded_.find(path);
  return it == recorded_.end() ? std::vector<RecordedRequest>{} : it->second;
}

std::size_t FakeZvpnEndpoint::request_count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = recorded_.find(path);
  return it == recorded_.end() ? 0 : it->second.size();
}

// Counts requests since the endpoint was made, not since this call, and returns false on timeout.
// A request is recorded before it is answered, so true does not mean that its reply has been sent.
bool FakeZvpnEndpoint::wait_for(const std::string& path, std::size_t count,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    auto it = recorded_.find(path);
    return it != recorded_.end() && it->second.size() >= count;
  });
}

ScriptedReply FakeZvpnEndpoint::handle(const RecordedRequest& request) {
  std::string path = request.target;
  if (path.starts_with(options_.base_path)) path = path.substr(options_.base_path.size());
  RequestHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Recorded under the path as sent, before doubled slashes are removed: with base path "/vpn",
    // "/vpn//handshake" is stored as "//handshake" but looks up the handler for "/handshake". A
    // query string stays part of the path.
    recorded_[path].push_back(request);
    // A base URL with a trailing slash doubles it; the service still answers.
    while (path.starts_with("//")) path.erase(0, 1);
    auto it = handlers_.find(path);
    if (it != handlers_.end()) handler = it->second;
  }
  changed_.notify_all();
  // Called on a copy after the lock is released, so a handler may call requests() or script(). It
  // comes before the method check, so a scripted path can answer a GET too.
  if (handler) return handler(request);
  if (request.method != "POST") return {405, R"({"success":false,"error":"POST only"})"};
  if (path == "/handshake") {
    nlohmann::json reply{
        {"success", true}, {"session_id", kSessionId}, {"session_token", kSessionToken}};
    return {200, reply.dump()};
  }
  if (path == "/heartbeat") return {200, R"({"success":true})"};
  if (path == "/proxy") return default_proxy(request);
  return {404, R"({"success":false,"error":"no such route"})"};
}

ScriptedReply FakeZvpnEndpoint::default_proxy(const RecordedRequest& request) {
  auto failure = [](std::string text) {
    // Failures travel as HTTP 200 with "success" false; the origin's own status goes in the
    // "status" member of a successful answer.
    return ScriptedReply{200, nlohmann::json{{"success", false}, {"error", text}}.dump()};
  };
  auto [envelope, encoded_body] = read_envelope(request.body);
  if (!envelope.is_object()) return failure("envelope is not JSON");
  if (envelope.value("session_id", "") != kSessionId ||
      envelope.value("token", "") != kSessionToken)
    return failure("Invalid session");
  std::string origin;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the lock is not held during the request to the origin, which may take
    // seconds.
    origin = origin_;
  }
  if (origin.empty()) return failure("no origin configured");

  // Whatever host the client named, the request goes to the local origin; the
  // original host travels in the Host header.
  const std::string url = envelope.value("url", "");
  std::string path_and_query = "/";
  std::string host;
  auto scheme_end = url.find("://");
  if (scheme_end != std::string::npos) {
    auto host_start = scheme_end + 3;
    auto path_start = url.find('/', host_start);
    host = url.substr(
        host_start, path_start == std::string::npos ? std::string::npos : path_start - host_start);
    if (path_start != std::string::npos) path_and_query = url.substr(path_start);
  } else if (url.starts_with("/")) {
    path_and_query = url;
  }
  // The view may refer to a temporary string, which lives until unbase64 has returned its own
  // copy. A missing body counts as empty.
  auto body = unbase64(encoded_body ? *encoded_body : envelope.value("body", ""));
  if (!body) return failure("body is not Base64");

  HttpRequest forward;
  forward.method = envelope.value("method", "GET");
  forward.url = origin + path_and_query;
  // If "headers" is missing, indexing adds a null, which has no items, so the loop does nothing.
  for (const auto& [name, value] : envelope["headers"].items()) {
    if (name == "host" || name == "content-length" || name == "proxy-connection" ||
        name == "connection" || name == "accept-encoding")
      continue;
    forward.headers.emplace_back(name, value.get<std::string>());
  }
  if (!host.empty()) forward.headers.emplace_back("Host", host);
  // A POST or PUT gets a body even when it is empty; for other methods an empty one is left unset.
  if (!body->empty() || forward.method == "POST" || forward.method == "PUT")
    forward.body = std::move(*body);
  forward.timeout = std::chrono::seconds(10);
  HttpClient client;
  auto reply = client.perform(forward);
  if (!reply) return failure("origin: " + reply.error());
  // A field the origin sent more than once goes as a list of its values.
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : reply->headers) {
    auto it = headers.find(name);
    if (it == headers.end())
      headers[name] = value;
    else if (it->is_array())
      it->push_back(value);
    else
      *it = nlohmann::json::array({*it, value});
  }
  nlohmann::json answer{{"success", true},
                        {"status", reply->status},
                        {"headers", headers},
                        {"body", base64(reply->body)}};
  return {200, answer.dump()};
}

}  // namespace ovex::testing
