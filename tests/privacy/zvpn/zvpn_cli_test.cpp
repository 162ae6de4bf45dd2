#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "core/json.h"
#include "fake_zvpn_endpoint.h"
#include "h2_client.h"
#include "h2_raw_client.h"
#include "loopback_socket.h"
#include "process_memory.h"
#include "support/child_process.h"
#include "support/eventually.h"

using namespace ovex::testing;
using namespace std::chrono_literals;
using ovex::test::captured;
using ovex::test::ChildProcess;
using ovex::test::Environment;

namespace {

const std::string kCli = ZVPN_CLI_PATH;
const std::string kBanner = "--- ZVPN Standalone CLI (Oxmir AI Technologies) ---";
const std::string kProxyLine = "🚀 Local proxy server running on http://127.0.0.1:8888";
const std::vector<std::string> kNoProxyVariables = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                                    "HTTPS_PROXY", "ALL_PROXY",  "all_proxy"};

std::string run_curl(std::vector<std::string> args) {
  std::vector<std::string> argv = {"/usr/bin/curl", "-s", "--max-time", "20"};
  argv.insert(argv.end(), args.begin(), args.end());
  Environment environment = Environment::inherited();
  for (const auto& name : kNoProxyVariables) environment.remove(name);
  ChildProcess curl(argv, captured(std::move(environment)));
  curl.wait_exit(30s);
  return curl.out();
}

constexpr std::size_t kMiB = 1024 * 1024;

// The endpoint answers every relayed request with `size` bytes, all at once
// when `gathered` requests have come, so that every relay reads at once.
struct LargeAnswers {
  LargeAnswers(std::size_t size, std::size_t gathered)
      : reply(R"({"success":true,"status":200,"body":")" + base64(std::string(size, 'a')) + "\"}") {
    endpoint.script("/proxy", [this, gathered](const RecordedRequest&) {
      std::unique_lock lock(mutex);
      ++arrived;
      all_there.notify_all();
      all_there.wait_for(lock, 60s, [&] { return arrived >= gathered; });
      return ScriptedReply{200, reply};
    });
  }
  const std::string reply;
  std::mutex mutex;
  std::condition_variable all_there;
  std::size_t arrived = 0;
  FakeZvpnEndpoint endpoint;
};

// The program with a fixed threshold for mapping large blocks, so that what it
// frees leaves its resident size at once, whatever the allocator would keep.
Environment measurable_memory() {
  return Environment::inherited().set("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=131072");
}

struct Services {
  TestHttpServer origin{[](const RecordedRequest& request) {
    return ScriptedReply{200, "origin saw " + request.target, {{"Content-Type", "text/plain"}}};
  }};
  FakeZvpnEndpoint endpoint;
  Services() { endpoint.set_origin(origin.origin()); }
};

}  // namespace

TEST(ZvpnCli, ConnectsThenServesTheProxyOnItsFixedPort) {
  Services services;
  ChildProcess cli({kCli, services.endpoint.base_url(), "ignored", "--also-ignored"},
                   captured(Environment::inherited().set("ZVPN_ORBITAL_ENDPOINT",
                                                         "http://127.0.0.1:1/elsewhere")));
  auto lines = cli.read_lines(5, 20s);
  ASSERT_EQ(lines, (std::vector<std::string>{
                       kBanner, "Using orbital endpoint: " + services.endpoint.base_url(),
                       "Connecting to ZVPN mesh...", "✅ Connected to ZVPN!", kProxyLine}))
      << cli.err();
  // The argument replaced the inherited variable.
  EXPECT_EQ(services.endpoint.requests("/handshake").size(), 1u);

  EXPECT_EQ(run_curl({"-x", "http://127.0.0.1:8888", "http://origin.test/p?q=1"}),
            "origin saw /p?q=1");
  EXPECT_EQ(run_curl({"--http2-prior-knowledge", "-H", "Host: origin.test",
                      "http://127.0.0.1:8888/p?q=2"}),
            "origin saw /p?q=2");
}

TEST(ZvpnCli, ReadableVariableWithoutArgumentPrintsNoEndpointLine) {
  Services services;
  ChildProcess cli({kCli}, captured(Environment::inherited().set("ZVPN_ORBITAL_ENDPOINT",
                                                                 services.endpoint.base_url())));
  auto lines = cli.read_lines(4, 20s);
  ASSERT_GE(lines.size(), 3u) << cli.err();
  EXPECT_EQ(lines[0], kBanner);
  EXPECT_EQ(lines[1], "Connecting to ZVPN mesh...");
  EXPECT_EQ(lines[2], "✅ Connected to ZVPN!");
}

TEST(ZvpnCli, FailedConnectPrintsTheCauseAndExitsWithOne) {
  Services services;
  services.endpoint.script_reply("/handshake", {503, "{}"});
  struct Case {
    std::vector<std::string> argv;
    std::string expected_error;
  } cases[] = {
      {{kCli, services.endpoint.base_url()},
       "❌ Failed to connect: Handshake failed with status: 503 Service Unavailable"},
      {{kCli, "--help"}, "❌ Failed to connect: Failed to send handshake: "},
      {{kCli, ""}, "❌ Failed to connect: Failed to send handshake: "},
  };
  for (const auto& c : cases) {
    ChildProcess cli(c.argv, captured());
    ASSERT_EQ(cli.wait_exit(20s), 1) << c.argv[1];
    EXPECT_TRUE(cli.err().starts_with(c.expected_error)) << cli.err();
    auto lines = ChildProcess::split(cli.out());
    ASSERT_EQ(lines.size(), 3u) << cli.out();
    EXPECT_EQ(lines[1], "Using orbital endpoint: " + c.argv[1]);
    EXPECT_EQ(lines[2], "Connecting to ZVPN mesh...");
  }
}

TEST(ZvpnCli, TakenProxyPortIsReportedAndEndsTheProgram) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(io);
  boost::asio::ip::tcp::endpoint address(boost::asio::ip::make_address("127.0.0.1"), 8888);
  holder.open(address.protocol());
  // A connection of an earlier test may linger in TIME_WAIT on this port.
  holder.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
  holder.bind(address);
  holder.listen();

  Services services;
  ChildProcess cli({kCli, services.endpoint.base_url()}, captured());
  ASSERT_EQ(cli.wait_exit(20s), 1);
  EXPECT_TRUE(cli.err().starts_with("[ZVPN] Failed to bind proxy server: ")) << cli.err();
  EXPECT_EQ(cli.out().find("Local proxy server running"), std::string::npos);
  EXPECT_NE(cli.out().find("✅ Connected to ZVPN!"), std::string::npos);
}

// A crowd of connections that never send a byte, far more than the program's
// descriptors allow, must not keep a real client from being served.
TEST(ZvpnCli, IdleConnectionsDoNotLockOutAClient) {
  Services services;
  ChildProcess cli({"/usr/bin/prlimit", "--nofile=128:128", kCli, services.endpoint.base_url()},
                   captured());
  ASSERT_EQ(cli.read_lines(5, 20s).size(), 5u) << cli.err();

  constexpr int kIdle = 300;
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    const int fd = ovex::testing::connect_loopback(8888);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }

  EXPECT_EQ(run_curl({"-x", "http://127.0.0.1:8888", "http://origin.test/p?q=crowd"}),
            "origin saw /p?q=crowd");

  // The program made room by closing connections that sent nothing.
  auto closed_by_server = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
  };
  EXPECT_GT(std::count_if(idle.begin(), idle.end(), closed_by_server), 0);
  for (int fd : idle) ::close(fd);
}

// A client that opens every stream it may and takes no byte of any answer.
// The answers count against the connection's budget while they are read from
// the endpoint, not only once their relay has ended: what the program holds
// stays near that budget, and goes when the client does.
TEST(ZvpnCli, AnswersForAnHttp2ClientThatTakesNothingStayWithinItsBudget) {
  LargeAnswers service(4 * kMiB, 100);
  ChildProcess cli({kCli, service.endpoint.base_url()}, captured(measurable_memory()));
  ASSERT_EQ(cli.read_lines(5, 20s).size(), 5u) << cli.err();
  const std::size_t baseline = memory_of(cli.pid(), "VmRSS");
  ASSERT_GT(baseline, 0u);
  {
    H2Client client(8888, /*take_nothing=*/true);
    ASSERT_TRUE(client.connected());
    for (int i = 0; i < 100; ++i) client.get("/stream/" + std::to_string(i));
    // Each stream gets its head: the answer held for it, or a refusal.
    ASSERT_TRUE(client.pump_until(
        [&] {
          return std::all_of(client.streams().begin(), client.streams().end(),
                             [](const auto& entry) { return entry.second.status != 0; });
        },
        120s));
    // Held, refused as busy, or (on a machine too loaded to read them all in
    // time) ended by the time-out on the endpoint's answer.
    std::size_t held = 0;
    for (const auto& [id, stream] : client.streams()) {
      EXPECT_TRUE(stream.status == 200 || stream.status == 503 || stream.status == 500)
          << stream.status;
      held += stream.status == 200;
    }
    EXPECT_GE(held, 1u);
    EXPECT_LE(held * 4 * kMiB, 32 * kMiB);
    const std::size_t peak = memory_of(cli.pid(), "VmHWM");
    // The connection's 32 MiB, and what reading takes beside it, within the
    // 128 MiB for all.
    EXPECT_LT(peak, baseline + 128 * kMiB) << "peak " << peak / kMiB << " MiB";
  }
  EXPECT_TRUE(ovex::test::eventually([&] {
    return memory_of(cli.pid(), "VmRSS") < baseline + 24 * kMiB;
  })) << "still "
      << memory_of(cli.pid(), "VmRSS") / kMiB << " MiB";
}

namespace {

// The body of the answer to a CONNECT whatever the service said of it.
const std::string kNoTunnelText =
    "This proxy opens no tunnels: https sites are not carried through ZVPN";

// One exchange on a fresh connection to the program's proxy, as raw bytes:
// everything the program sent until it closed the connection.
std::string raw_http1_exchange(std::string_view request) {
  const int fd = connect_loopback(8888);
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + ovex::test::kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return received;
}

// The head fields of the last answer in `received`, names in lower case, in
// the order sent (a "100 Continue" before it is skipped).
std::vector<std::pair<std::string, std::string>> http1_answer_fields(const std::string& received) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t start = received.rfind("HTTP/1.1 ");
  if (start == std::string::npos) return fields;
  const std::size_t end = received.find("\r\n\r\n", start);
  std::size_t line = received.find("\r\n", start) + 2;
  while (line < end) {
    const std::size_t next = received.find("\r\n", line);
    const std::string text = received.substr(line, next - line);
    const std::size_t colon = text.find(':');
    std::string name = text.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = text.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    fields.emplace_back(name, value);
    line = next + 2;
  }
  return fields;
}

ovex::SortedJson last_envelope(const FakeZvpnEndpoint& endpoint) {
  auto requests = endpoint.requests("/proxy");
  if (requests.empty()) return {};
  return ovex::parse_json<ovex::SortedJson>(requests.back().body).value_or(ovex::SortedJson());
}

// The program with its proxy up, relaying through `services`.
ChildProcess started_cli(const Services& services) {
  ChildProcess cli({kCli, services.endpoint.base_url()}, captured());
  EXPECT_EQ(cli.read_lines(5, 20s).size(), 5u) << cli.err();
  return cli;
}

}  // namespace

// What the service is told of a request is what the request means: repeated
// fields combined as RFC 9110 (and, for cookies, RFC 9113) combine them, the
// fields that belong to one connection or to the body's framing left out, and
// trailers never taken for fields of the head.
TEST(ZvpnCli, RelaysRequestFieldsAsTheyAreMeant) {
  Services services;
  ChildProcess cli = started_cli(services);

  const std::string answer = raw_http1_exchange(
      "POST http://origin.test/form HTTP/1.1\r\n"
      "Host: origin.test\r\n"
      "Cookie: a=1\r\n"
      "Accept: text/html\r\n"
      "Cookie: b=2\r\n"
      "Accept: */*\r\n"
      "Connection: close, X-Hop\r\n"
      "X-Hop: for this connection only\r\n"
      "Proxy-Connection: keep-alive\r\n"
      "Keep-Alive: timeout=5\r\n"
      "TE: trailers\r\n"
      "Expect: 100-continue\r\n"
      "Trailer: X-Sum\r\n"
      "Transfer-Encoding: chunked\r\n"
      "\r\n"
      "5\r\nhello\r\n0\r\nX-Sum: 42\r\n\r\n");
  EXPECT_NE(answer.find("origin saw /form"), std::string::npos) << answer;
  auto envelope = last_envelope(services.endpoint);
  EXPECT_EQ(ovex::dump(envelope["headers"]),
            R"({"accept":"text/html, */*","cookie":"a=1; b=2","host":"origin.test"})");
  EXPECT_EQ(envelope["body"], base64("hello"));

  // HTTP/2 sends cookie pieces as fields of their own, and may follow the
  // body with a block of trailers.
  RawH2Client h2(8888);
  const auto id =
      h2.request(hpack_request("POST", "/form") + hpack_literal("cookie", "a=1") +
                     hpack_literal("accept", "text/html") + hpack_literal("cookie", "b=2") +
                     hpack_literal("cookie", "c=3") + hpack_literal("accept", "*/*"),
                 /*end_stream=*/false);
  h2.queue(h2_frame(0, 0, id, "hi"));
  h2.queue(h2_frame(1, 0x5, id, hpack_literal("x-sum", "42") + hpack_literal("cookie", "late=1")));
  h2.flush();
  ASSERT_TRUE(h2.pump_until([&] { return h2.streams().at(id).status != 0; }, 20s));
  EXPECT_EQ(h2.streams().at(id).status, 200);
  envelope = last_envelope(services.endpoint);
  EXPECT_EQ(ovex::dump(envelope["headers"]),
            R"({"accept":"text/html, */*","cookie":"a=1; b=2; c=3","host":"origin.test"})");
  EXPECT_EQ(envelope["body"], base64("hi"));
  EXPECT_EQ(envelope["url"], "http://origin.test/form");
}

// The envelope's answer fields come in the shapes JSON has: a text, a number,
// a truth value, or a list of them for a field sent more than once (cookies
// above all, which cannot be joined into one line). Fields the answer's own
// Connection names belong to the service's connection, not the client's.
TEST(ZvpnCli, RelaysAnswerFieldsOfEveryShape) {
  Services services;
  services.endpoint.script_reply(
      "/proxy", {200, R"({"success":true,"status":200,"body":")" + base64("ok") +
                          R"(","headers":{"Set-Cookie":["a=1; Path=/","b=2"],"X-Num":5,)"
                          R"("X-Real":2.5,"X-Flag":true,"X-Null":null,"X-Object":{"a":1},)"
                          R"("X-List":["p",3,null],"Connection":"X-Hop","X-Hop":"dropped",)"
                          R"("Content-Type":"text/plain"}})"});
  ChildProcess cli = started_cli(services);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"content-type", "text/plain"},
      {"set-cookie", "a=1; Path=/"},
      {"set-cookie", "b=2"},
      {"x-flag", "true"},
      {"x-list", "p"},
      {"x-list", "3"},
      {"x-num", "5"},
      {"x-real", "2.5"},
  };
  auto relayed_only = [](std::vector<std::pair<std::string, std::string>> fields) {
    std::erase_if(fields, [](const auto& field) {
      return field.first.starts_with(':') || field.first == "content-length" ||
             field.first == "connection" || field.first == "date";
    });
    return fields;
  };

  const std::string answer = raw_http1_exchange(
      "GET http://origin.test/x HTTP/1.1\r\nHost: origin.test\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nok")) << answer;
  EXPECT_EQ(relayed_only(http1_answer_fields(answer)), expected) << answer;

  RawH2Client h2(8888);
  const auto id = h2.get("/x");
  h2.flush();
  ASSERT_TRUE(h2.pump_until([&] { return h2.streams().at(id).ended; }, 20s));
  EXPECT_EQ(h2.streams().at(id).status, 200);
  EXPECT_EQ(relayed_only(h2.streams().at(id).fields), expected);
}

// This proxy opens no tunnels, so it may never answer a CONNECT with success:
// a client would take the connection for a tunnel and speak TLS into it.
TEST(ZvpnCli, ConnectIsNeverAnsweredAsAnOpenTunnel) {
  Services services;
  services.endpoint.script_reply("/proxy", {200, R"({"success":true,"status":200})"});
  ChildProcess cli = started_cli(services);

  const std::string answer =
      raw_http1_exchange("CONNECT origin.test:443 HTTP/1.1\r\nHost: origin.test:443\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 501 ")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\n" + kNoTunnelText)) << answer;
  auto envelope = last_envelope(services.endpoint);
  EXPECT_EQ(envelope["method"], "CONNECT");
  EXPECT_EQ(envelope["url"], "origin.test:443");

  // A real client sees a refused tunnel, not a broken TLS handshake.
  Environment environment = Environment::inherited();
  for (const auto& name : kNoProxyVariables) environment.remove(name);
  ChildProcess curl({"/usr/bin/curl", "-sS", "--max-time", "20", "-x", "http://127.0.0.1:8888",
                     "https://origin.test/"},
                    captured(std::move(environment)));
  EXPECT_EQ(curl.wait_exit(30s), 56) << curl.err();
  EXPECT_NE(curl.err().find("CONNECT tunnel failed, response 501"), std::string::npos)
      << curl.err();

  // On HTTP/2 the request never ends its stream: the stream would be the tunnel.
  RawH2Client h2(8888);
  const auto id = h2.request(
      hpack_literal(":method", "CONNECT") + hpack_literal(":authority", "origin.test:443"),
      /*end_stream=*/false);
  h2.flush();
  ASSERT_TRUE(h2.pump_until([&] { return h2.streams().at(id).ended; }, 20s));
  EXPECT_EQ(h2.streams().at(id).status, 501);
  EXPECT_EQ(h2.streams().at(id).data, kNoTunnelText.size());
  // Nor is the stream left open for one: the client is told to stop sending.
  EXPECT_TRUE(h2.pump_until([&] { return h2.streams().at(id).reset_by_server; }, 20s));
  EXPECT_EQ(last_envelope(services.endpoint)["method"], "CONNECT");
}

namespace {

// The status line and fields of the final answer in `received` (an interim
// 100 skipped), lower case, without the body (whose text may look like a head).
std::string final_head(const std::string& received) {
  std::size_t at = 0;
  while (received.compare(at, 12, "HTTP/1.1 100") == 0) at = received.find("\r\n\r\n", at) + 4;
  std::string head = received.substr(at, received.find("\r\n\r\n", at) - at + 2);
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head;
}

int final_status(const std::string& received) {
  const std::string head = final_head(received);
  return head.starts_with("http/1.") ? std::atoi(head.c_str() + 9) : 0;
}

bool has_field(const std::string& received, std::string_view name) {
  return final_head(received).find("\r\n" + std::string(name) + ":") != std::string::npos;
}

// What the service was given of a relayed request; none for a refused one.
struct Relayed {
  std::string url;
  std::string host;
  std::string body;
};

struct ReadingCase {
  std::string name;
  std::string request;
  int status;
  std::optional<Relayed> relayed;
};

void expect_reading(const FakeZvpnEndpoint& endpoint, const ReadingCase& c) {
  SCOPED_TRACE(c.name);
  const std::size_t before = endpoint.request_count("/proxy");
  const std::string answer = raw_http1_exchange(c.request);
  EXPECT_EQ(final_status(answer), c.status) << answer;
  EXPECT_TRUE(has_field(answer, "date")) << answer;
  // A refused request is answered by the proxy alone, and so is anything
  // that came after it on the connection.
  EXPECT_EQ(endpoint.request_count("/proxy") - before, c.relayed ? 1u : 0u);
  if (!c.relayed || endpoint.request_count("/proxy") == before) return;
  auto envelope = last_envelope(endpoint);
  EXPECT_EQ(envelope["url"], c.relayed->url);
  EXPECT_EQ(envelope["headers"]["host"], c.relayed->host);
  EXPECT_EQ(unbase64(envelope["body"].get<std::string>()), c.relayed->body);
}

}  // namespace

// How the proxy reads an HTTP/1 request: its framing (RFC 9112 section 6),
// its Host (section 3.2) and its target (section 3.2, RFC 9110 section 4.2),
// each as raw bytes from a client, with what the service was given of it.
TEST(ZvpnCli, ReadsRequestsAsRfc9112Frames) {
  Services services;
  ChildProcess cli = started_cli(services);
  const std::string smuggled =
      "GET http://victim.test/smuggled HTTP/1.1\r\nHost: victim.test\r\n\r\n";
  // Kept alive, so that what the proxy takes for a next request would be read.
  auto post = [](std::string_view coding, std::string_view body, std::string_view more = "") {
    return "POST http://origin.test/form HTTP/1.1\r\nHost: origin.test\r\n" + std::string(more) +
           "Transfer-Encoding: " + std::string(coding) + "\r\n\r\n" + std::string(body);
  };
  const Relayed form{"http://origin.test/form", "origin.test", "hello"};
  const ReadingCase cases[] = {
      // Framing: only a coding list that ends in one chunked has a known end.
      {"gzip alone", post("gzip", smuggled), 400, std::nullopt},
      {"xchunked", post("xchunked", smuggled), 400, std::nullopt},
      {"chunked, gzip", post("chunked, gzip", "5\r\nhello\r\n0\r\n\r\n" + smuggled), 400,
       std::nullopt},
      {"chunked twice", post("chunked, chunked", "5\r\nhello\r\n0\r\n\r\n"), 400, std::nullopt},
      {"gzip, chunked", post("gzip, chunked", "5\r\nhello\r\n0\r\n\r\n"), 501, std::nullopt},
      {"gzip and chunked lines",
       "POST http://origin.test/form HTTP/1.1\r\nHost: origin.test\r\nTransfer-Encoding: "
       "gzip\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       501, std::nullopt},
      {"chunked in HTTP/1.0",
       "POST http://origin.test/form HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n0\r\n\r\n",
       400, std::nullopt},
      {"chunked with a length",
       "POST http://origin.test/form HTTP/1.1\r\nHost: origin.test\r\nContent-Length: 3\r\n"
       "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       400, std::nullopt},
      {"chunked, bare LF", post("chunked", "5\nhello\n0\n\n"), 400, std::nullopt},
      {"chunk without its CRLF", post("chunked", "5\r\nhelloX\r\n0\r\n\r\n"), 400, std::nullopt},
      {"chunk past the body limit", post("chunked", "A00001\r\n"), 400, std::nullopt},
      {"chunked",
       post("chunked", "2\r\nhe\r\n3;ext=1\r\nllo\r\n0\r\nX-Sum: 1\r\n\r\n",
            "Connection: close\r\n"),
       200, form},
      {"length",
       "POST http://origin.test/form HTTP/1.1\r\nHost: origin.test\r\nContent-Length: 5\r\n"
       "Connection: close\r\n\r\nhello",
       200, form},
      // Hosts: the target's replaces the client's; one Host, as HTTP/1.1 needs.
      {"Host of another site",
       "GET http://origin.test/h HTTP/1.1\r\nHost: other.test\r\nConnection: close\r\n\r\n", 200,
       Relayed{"http://origin.test/h", "origin.test", ""}},
      {"no Host in HTTP/1.0", "GET http://origin.test:8080/h HTTP/1.0\r\n\r\n", 200,
       Relayed{"http://origin.test:8080/h", "origin.test:8080", ""}},
      {"no Host in HTTP/1.1", "GET http://origin.test/h HTTP/1.1\r\n\r\n", 400, std::nullopt},
      {"two Hosts",
       "GET http://origin.test/h HTTP/1.1\r\nHost: origin.test\r\nHost: other.test\r\n\r\n", 400,
       std::nullopt},
      {"Host that is no host", "GET http://origin.test/h HTTP/1.1\r\nHost: a b\r\n\r\n", 400,
       std::nullopt},
      // Targets: absolute http URLs without userinfo or fragment, or CONNECT's.
      {"authority form", "GET origin.test:80 HTTP/1.1\r\nHost: origin.test\r\n\r\n", 400,
       std::nullopt},
      {"asterisk form", "OPTIONS * HTTP/1.1\r\nHost: origin.test\r\n\r\n", 400, std::nullopt},
      {"userinfo", "GET http://user:secret@origin.test/ HTTP/1.1\r\nHost: origin.test\r\n\r\n", 400,
       std::nullopt},
      {"fragment", "GET http://origin.test/a#part HTTP/1.1\r\nHost: origin.test\r\n\r\n", 400,
       std::nullopt},
      {"other scheme", "GET ftp://origin.test/ HTTP/1.1\r\nHost: origin.test\r\n\r\n", 400,
       std::nullopt},
      {"CONNECT of a path", "CONNECT / HTTP/1.1\r\nHost: origin.test\r\n\r\n", 400, std::nullopt},
      // Max-Forwards is counted down, and at zero the proxy answers itself.
      {"OPTIONS at zero forwards",
       "OPTIONS http://origin.test/ HTTP/1.1\r\nHost: origin.test\r\nMax-Forwards: 0\r\n\r\n", 200,
       std::nullopt},
      {"TRACE at zero forwards",
       "TRACE http://origin.test/ HTTP/1.1\r\nHost: origin.test\r\nMax-Forwards: 0\r\n\r\n", 200,
       std::nullopt},
  };
  for (const auto& c : cases) expect_reading(services.endpoint, c);

  // A forwarded OPTIONS carries one forward less.
  raw_http1_exchange(
      "OPTIONS http://origin.test/ HTTP/1.1\r\nHost: origin.test\r\nMax-Forwards: 5\r\n"
      "Connection: close\r\n\r\n");
  EXPECT_EQ(last_envelope(services.endpoint)["headers"]["max-forwards"], "4");

  // HTTP/1.0 has no interim answers: its Expect is not met with one.
  const std::string old_client = raw_http1_exchange(
      "POST http://origin.test/form HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"
      "hello");
  EXPECT_EQ(old_client.find("100 Continue"), std::string::npos) << old_client;
  EXPECT_EQ(final_status(old_client), 200) << old_client;
}

// A web page can make the browser send requests to 127.0.0.1:8888, but only
// as a server is sent them: with a path for a target and the page's host, or
// a name rebound to loopback, as Host. None of them reaches the service; a
// client that uses the proxy as a proxy still does.
TEST(ZvpnCli, WebPagesCannotRelayThroughTheProxy) {
  Services services;
  ChildProcess cli = started_cli(services);
  const ReadingCase cases[] = {
      {"page's fetch",
       "GET /api/data HTTP/1.1\r\nHost: 127.0.0.1:8888\r\nConnection: keep-alive\r\n"
       "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15\r\nAccept: */*\r\n"
       "Origin: http://site.test\r\nSec-Fetch-Mode: cors\r\nReferer: http://site.test/\r\n\r\n",
       400, std::nullopt},
      {"page's form POST",
       "POST /submit HTTP/1.1\r\nHost: 127.0.0.1:8888\r\nContent-Type: "
       "application/x-www-form-urlencoded\r\nContent-Length: 7\r\nOrigin: null\r\n"
       "Accept: text/html\r\n\r\na=1&b=2",
       400, std::nullopt},
      {"rebound name", "GET /x HTTP/1.1\r\nHost: rebind.test:8888\r\n\r\n", 400, std::nullopt},
      {"the proxy as target",
       "GET http://127.0.0.1:8888/x HTTP/1.1\r\nHost: 127.0.0.1:8888\r\n\r\n", 400, std::nullopt},
      {"localhost as target",
       "GET http://LOCALHOST:8888/x HTTP/1.1\r\nHost: localhost:8888\r\n\r\n", 400, std::nullopt},
      {"the proxy as Host", "GET http://origin.test/x HTTP/1.1\r\nHost: 127.1:8888\r\n\r\n", 400,
       std::nullopt},
  };
  for (const auto& c : cases) expect_reading(services.endpoint, c);
  EXPECT_EQ(services.endpoint.request_count("/proxy"), 0u);

  EXPECT_EQ(run_curl({"-x", "http://127.0.0.1:8888", services.origin.origin() + "/site"}),
            "origin saw /site");
}

// On HTTP/2 the request's authority is its host; a host field may stand in
// for it but not name another (RFC 9113 section 8.3.1).
TEST(ZvpnCli, Http2HostMustBeTheAuthority) {
  Services services;
  ChildProcess cli = started_cli(services);
  struct Case {
    std::string name;
    std::string block;
    int status;
    std::optional<std::string> url;
  } cases[] = {
      {"host of another site", hpack_request("GET", "/a") + hpack_literal("host", "other.test"),
       400, std::nullopt},
      {"the same host", hpack_request("GET", "/b") + hpack_literal("host", "ORIGIN.test:80"), 200,
       "http://origin.test/b"},
      {"host for a missing authority",
       hpack_literal(":method", "GET") + hpack_literal(":scheme", "http") +
           hpack_literal(":path", "/c") + hpack_literal("host", "origin.test"),
       200, "http://origin.test/c"},
      // Malformed (RFC 9113 section 8.3.1): the stream is reset, with no status.
      {"no host at all",
       hpack_literal(":method", "GET") + hpack_literal(":scheme", "http") +
           hpack_literal(":path", "/d"),
       0, std::nullopt},
      {"the proxy as authority",
       hpack_literal(":method", "GET") + hpack_literal(":scheme", "http") +
           hpack_literal(":authority", "127.0.0.1:8888") + hpack_literal(":path", "/e"),
       400, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = services.endpoint.request_count("/proxy");
    RawH2Client h2(8888);
    const auto id = h2.request(c.block);
    h2.flush();
    ASSERT_TRUE(h2.pump_until(
        [&] { return h2.streams().at(id).ended || h2.streams().at(id).reset_by_server; }, 20s));
    EXPECT_EQ(h2.streams().at(id).status, c.status);
    EXPECT_EQ(h2.streams().at(id).reset_by_server, c.status == 0);
    EXPECT_EQ(services.endpoint.request_count("/proxy") - before, c.url ? 1u : 0u);
    if (c.url && services.endpoint.request_count("/proxy") > before) {
      auto envelope = last_envelope(services.endpoint);
      EXPECT_EQ(envelope["url"], *c.url);
      EXPECT_EQ(envelope["headers"]["host"], "origin.test");
    }
  }
}

// The service stands where an origin would: what it cannot carry out is a
// gateway's failure (RFC 9110 sections 15.6.3 and 15.6.5), and each answer,
// relayed or the proxy's own, is dated.
TEST(ZvpnCli, GatewayAnswersSayWhatTheServiceDid) {
  Services services;
  ChildProcess cli = started_cli(services);
  struct Case {
    std::string name;
    ScriptedReply reply;
    int status;
    std::string body;
  } cases[] = {
      {"not the service's JSON", {200, "<html>busy</html>"}, 502, "Invalid proxy response"},
      {"success false",
       {200, R"({"success":false,"error":"origin refused"})"},
       502,
       "origin refused"},
      {"reset content",
       {200, R"({"success":true,"status":205,"body":")" + base64("x") + "\"}"},
       205,
       ""},
      // The proxy's limit is ten seconds.
      {"silent service", ScriptedReply{.never_answer = true}, 504, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    services.endpoint.script_reply("/proxy", c.reply);
    const std::string answer = raw_http1_exchange(
        "GET http://origin.test/g HTTP/1.1\r\nHost: origin.test\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(final_status(answer), c.status) << answer;
    EXPECT_TRUE(has_field(answer, "date")) << answer;
    if (c.status == 504) continue;  // its text is the HTTP client's
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + c.body)) << answer;
  }
}
