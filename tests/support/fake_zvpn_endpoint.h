#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovex::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedReply {
  unsigned status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
  // Accept the request and never answer it (until the server goes away).
  bool never_answer = false;
};

using RequestHandler = std::function<ScriptedReply(const RecordedRequest&)>;

// A small blocking HTTP/1.1 server on 127.0.0.1 with an ephemeral port, one
// thread per connection, keep-alive. With TLS it serves a self-signed
// certificate for 127.0.0.1 and localhost made at start; `ca_file` names a PEM
// file that trusts it.
struct TestHttpServerOptions {
  bool tls = false;
};

class TestHttpServer {
 public:
  using Options = TestHttpServerOptions;

  explicit TestHttpServer(RequestHandler handler, Options options = {});
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const;
  std::size_t connections_accepted() const;
  std::string origin() const;  // "http://127.0.0.1:P" or "https://127.0.0.1:P"
  const std::string& ca_file() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The ZVPN endpoint service as the client sees it: POST /handshake, /heartbeat
// and /proxy under a base path, with the JSON bodies of the real service. Each
// path can be scripted per test; every request is recorded with its raw body.
// By default the handshake opens session "session-1" with token
// "token-secret-1", and /proxy checks the session, then fetches the envelope's
// request from the origin server given by `set_origin`, whatever host the URL
// names, and answers with the origin's status, headers and Base64 body.
struct FakeZvpnEndpointOptions {
  bool tls = false;
  std::string base_path = "/base";
};

class FakeZvpnEndpoint {
 public:
  using Options = FakeZvpnEndpointOptions;

  explicit FakeZvpnEndpoint(Options options = {});
  ~FakeZvpnEndpoint();

  std::string base_url() const;
  const std::string& ca_file() const;
  std::uint16_t port() const;
  std::size_t connections_accepted() const { return server_->connections_accepted(); }

  // Replaces the handling of one path ("/handshake", "/heartbeat", "/proxy").
  void script(const std::string& path, RequestHandler handler);
  void script_reply(const std::string& path, ScriptedReply reply);
  // Where the default /proxy handler sends requests: "http://127.0.0.1:P".
  void set_origin(std::string origin);

  std::vector<RecordedRequest> requests(const std::string& path) const;
  std::size_t request_count(const std::string& path) const;
  // Waits until at least `count` requests reached `path`.
  bool wait_for(const std::string& path, std::size_t count,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  static constexpr const char* kSessionId = "session-1";
  static constexpr const char* kSessionToken = "token-secret-1";

 private:
  ScriptedReply handle(const RecordedRequest& request);
  ScriptedReply default_proxy(const RecordedRequest& request);

  Options options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, RequestHandler> handlers_;
  std::map<std::string, std::vector<RecordedRequest>> recorded_;
  std::string origin_;
  std::unique_ptr<TestHttpServer> server_;
};

// Standard Base64, for building and reading envelopes in tests.
std::string base64(std::string_view bytes);
std::optional<std::string> unbase64(std::string_view text);

}  // namespace ovex::testing
