#include <gtest/gtest.h>

#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/json.h"
#include "core/log.h"
#include "fake_zvpn_endpoint.h"
#include "h2_client.h"
#include "h2_raw_client.h"
#include "privacy/zvpn/proxy/proxy_request.h"
#include "privacy/zvpn/proxy/proxy_server.h"
#include "privacy/zvpn/zvpn_manager.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/run_task.h"
#include "support/scoped_env.h"

using namespace ovex;
using namespace ovex::privacy;
using namespace ovex::testing;
using ovex::test::captured;
using ovex::test::ChildProcess;
using ovex::test::Environment;
using ovex::test::eventually;
using ovex::test::run_on_runtime;
using ovex::test::ScopedEnv;
using namespace std::chrono_literals;

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/ovex-proxy-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// What a run of curl gave: its exit code and the answer's status, head and body.
struct CurlResult {
  int exit_code = -1;
  int status = 0;
  std::string head;
  std::string body;
};

// Runs the real curl and collects the answer's status line, head and body;
// its time limit only ends a hung exchange.
CurlResult curl(std::vector<std::string> args) {
  TempDir dir;
  std::vector<std::string> argv = {"/usr/bin/curl", "-s", "--max-time", "120", "-D",
                                   dir / "h",       "-o", dir / "b",    "-w",  "%{http_code}"};
  argv.insert(argv.end(), args.begin(), args.end());
  Environment environment = Environment::inherited();
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                           "all_proxy", "no_proxy", "NO_PROXY"})
    environment.remove(name);
  ChildProcess process(argv, captured(std::move(environment)));
  CurlResult result;
  auto code = process.wait_exit(40s);
  result.exit_code = code.value_or(-1);
  result.status = std::atoi(process.out().c_str());
  result.head = read_file(dir / "h");
  result.body = read_file(dir / "b");
  return result;
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The origin the fake endpoint fetches from: a few paths with known answers.
RequestHandler origin_handler() {
  return [](const RecordedRequest& request) {
    if (request.target.starts_with("/p")) {
      auto query = request.target.find('?');
      std::string body = "hello from origin " +
                         (query == std::string::npos ? "" : request.target.substr(query + 1));
      return ScriptedReply{200, body, {{"Content-Type", "text/plain"}, {"X-Origin", "yes"}}};
    }
    if (request.target == "/cookies")
      return ScriptedReply{200,
                           "two cookies",
                           {{"Content-Type", "text/plain"},
                            {"Set-Cookie", "a=1; Path=/"},
                            {"Set-Cookie", "b=2; HttpOnly"}}};
    if (request.target == "/echo")
      return ScriptedReply{201,
                           std::to_string(request.body.size()) + " " + request.method,
                           {{"Content-Type", "text/plain"}}};
    return ScriptedReply{404, "missing", {{"Content-Type", "text/plain"}}};
  };
}

std::string reply_json(const SortedJson& reply) {
  return dump(reply);
}

class ProxyServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint.set_origin(origin.origin());
    manager = std::make_shared<ZvpnManager>(manager_settings());
    ASSERT_TRUE(run_on_runtime(manager->connect(std::nullopt)));
    auto bound = start_proxy_server(manager, server_settings());
    ASSERT_TRUE(bound) << bound.error();
    port = bound->port();
    proxy = "http://127.0.0.1:" + std::to_string(port);
  }

  // Long enough for a 10 MiB body on a loaded machine: the time-out only
  // ends a hung exchange (the fixture below tests it).
  virtual ZvpnSettings manager_settings() {
    ZvpnSettings settings;
    settings.request_timeout = 60s;
    return settings;
  }
  virtual ProxyServerSettings server_settings() { return {"127.0.0.1", 0}; }

  std::optional<SortedJson> last_envelope() {
    auto requests = endpoint.requests("/proxy");
    if (requests.empty()) return std::nullopt;
    auto parsed = parse_json<SortedJson>(requests.back().body);
    if (!parsed) return std::nullopt;
    return *parsed;
  }

  TestHttpServer origin{origin_handler()};
  FakeZvpnEndpoint endpoint;
  ScopedEnv env{kOrbitalEndpointVariable, endpoint.base_url()};
  std::shared_ptr<ZvpnManager> manager;
  std::uint16_t port = 0;
  std::string proxy;
};

// A raw client connection to the proxy, for clients that misbehave.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(connect_loopback(port)), closed_(fd_ < 0) {}
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void send(std::string_view bytes) {
    if (!closed_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) closed_ = true;
  }
  // Reads what the server sent, without waiting; notes when it has closed.
  void poll() {
    pollfd p{fd_, POLLIN, 0};
    while (!closed_ && ::poll(&p, 1, 0) > 0) {
      char buffer[4096];
      const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0)
        closed_ = true;
      else
        received_ += static_cast<std::size_t>(n);
    }
  }
  bool closed() const { return closed_; }
  std::size_t received() const { return received_; }

 private:
  int fd_ = -1;
  bool closed_ = false;
  std::size_t received_ = 0;
};

// HPACK: :method POST, :scheme http, :path /, :authority a (literal).
const std::string kH2PostHeaders = std::string(
    "\x83\x86\x84\x41\x01"
    "a",
    6);

// As many stalled clients as the limits fixture serves at once.
constexpr std::size_t kStalledClients = 20;

class ProxyServerLimitsTest : public ProxyServerTest {
 protected:
  ProxyServerSettings server_settings() override {
    ProxyServerSettings settings{"127.0.0.1", 0};
    // The stalled clients take every slot, so a client is served only if one
    // of them makes room.
    settings.max_connections = kStalledClients;
    settings.head_timeout = 1s;
    settings.body_timeout = 2s;
    settings.connection_body_bytes = 3 * 1024 * 1024;
    // Three bodies' worth, and room for the heads, which count there too.
    settings.total_request_bytes = 3 * 1024 * 1024 + 64 * 1024;
    return settings;
  }
};

// Holds every /proxy request until released, then lets it through.
class Gate {
 public:
  Gate() : released_(promise_.get_future().share()) {}
  ~Gate() { release(); }
  void release() {
    std::call_once(once_, [this] { promise_.set_value(); });
  }
  // For handlers of their own; they may outlive the gate, which lets them
  // through when it goes.
  std::shared_future<void> released() const { return released_; }
  RequestHandler handler() {
    return [future = released_](const RecordedRequest&) {
      future.wait();
      return ScriptedReply{200, R"({"success":true,"body":")" + base64("ok") + R"("})"};
    };
  }

 private:
  std::promise<void> promise_;
  std::shared_future<void> released_;
  std::once_flag once_;
};

}  // namespace

TEST_F(ProxyServerLimitsTest, StalledClientsAreClosedWhileOthersAreServed) {
  struct Case {
    const char* name;
    std::string opening;
    // Sent again every tick while the connection is open.
    std::string trickle;
  } cases[] = {
      {"a head line now and then", "GET http://origin.test/p HTTP/1.1\r\nHost: origin.test\r\n",
       "X-Slow: 1\r\n"},
      {"a head begun, then nothing", "GET http://origin.test/p HTTP/1.1\r\nHo", ""},
      {"a declared body that never comes",
       "POST http://origin.test/echo HTTP/1.1\r\nHost: origin.test\r\n"
       "Content-Length: 10485760\r\n\r\nfive!",
       ""},
      {"an HTTP/2 preface, then nothing", kH2Preface + h2_frame(4, 0, 0, ""), ""},
      {"an HTTP/2 request whose body never comes",
       kH2Preface + h2_frame(4, 0, 0, "") + h2_frame(1, 4, 1, kH2PostHeaders), ""},
  };
  constexpr std::size_t kPerCase = kStalledClients / std::size(cases);
  static_assert(kPerCase * std::size(cases) == kStalledClients);
  std::vector<std::unique_ptr<RawClient>> clients;
  std::vector<const Case*> kinds;
  for (const auto& c : cases)
    for (std::size_t i = 0; i < kPerCase; ++i) {
      clients.push_back(std::make_unique<RawClient>(port));
      clients.back()->send(c.opening);
      kinds.push_back(&c);
    }
  // The HTTP/2 clients connected last; once the server has greeted them,
  // every stalled client holds its slot.
  ASSERT_TRUE(eventually(
      [&] {
        for (auto& client : clients) client->poll();
        return std::all_of(clients.end() - static_cast<std::ptrdiff_t>(2 * kPerCase), clients.end(),
                           [](auto& c) { return c->received() > 0; });
      },
      30s));

  auto served = curl({"-x", proxy, "http://origin.test/p?q=served"});
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "hello from origin q=served");

  // The slow senders keep trickling for as long as the server lets them.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  auto all_closed = [&] {
    return std::all_of(clients.begin(), clients.end(), [](auto& c) { return c->closed(); });
  };
  while (!all_closed() && std::chrono::steady_clock::now() < deadline) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      clients[i]->poll();
      if (!kinds[i]->trickle.empty()) clients[i]->send(kinds[i]->trickle);
    }
    ::poll(nullptr, 0, 100);
  }
  for (std::size_t i = 0; i < clients.size(); ++i)
    EXPECT_TRUE(clients[i]->closed()) << kinds[i]->name;
}

TEST_F(ProxyServerLimitsTest, Http2BodiesAreBoundedWithHonestFlowControl) {
  constexpr std::size_t kMiB = 1024 * 1024;
  struct Case {
    const char* name;
    int connections;
    int streams_each;
    std::size_t relayed;  // bodies the bounds let through at once
  } cases[] = {
      // 5 MiB on one connection, whose bound is 3 MiB.
      {"one connection", 1, 5, 3},
      // 4 MiB on two connections, each within its own bound but not together.
      {"two connections", 2, 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate gate;
    endpoint.script("/proxy", gate.handler());
    const std::size_t before = endpoint.request_count("/proxy");
    std::vector<std::unique_ptr<H2Client>> clients;
    for (int i = 0; i < c.connections; ++i) {
      clients.push_back(std::make_unique<H2Client>(port));
      ASSERT_TRUE(clients.back()->connected());
      for (int s = 0; s < c.streams_each; ++s) clients.back()->post("/echo", kMiB);
    }
    const std::size_t total = static_cast<std::size_t>(c.connections * c.streams_each);
    auto count = [&](auto predicate) {
      std::size_t n = 0;
      for (auto& client : clients)
        for (const auto& [id, stream] : client->streams()) n += predicate(stream);
      return n;
    };
    auto refused = [&] {
      return count([](const H2Client::Stream& s) { return s.status == 503 && s.closed; });
    };
    // One connection after the other, each pumped until every body it sent
    // either waits at the service or was refused: the bodies that fit wait,
    // the rest are refused. Connections sending at the same moment could both
    // find the last room taken, so which of them is refused would be a race.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    auto relayed = [&] { return endpoint.request_count("/proxy") - before; };
    for (std::size_t i = 0; i < clients.size(); ++i) {
      const std::size_t sent = (i + 1) * static_cast<std::size_t>(c.streams_each);
      while (relayed() + refused() < sent && std::chrono::steady_clock::now() < deadline)
        clients[i]->pump();
    }
    auto settled = [&] { return relayed() == c.relayed && refused() == total - c.relayed; };
    ASSERT_TRUE(settled()) << "relayed " << relayed() << ", refused " << refused();
    for (auto& client : clients)
      for (const auto& [id, stream] : client->streams())
        if (stream.status == 503) EXPECT_EQ(stream.body, "Proxy is busy");
    // Held bytes are not given back to the client while they are held: a
    // window refilled as data is buffered would be back near its full size.
    for (auto& client : clients) EXPECT_LT(client->send_window(), static_cast<int>(6 * kMiB));

    gate.release();
    auto answered = [&] {
      return count([](const H2Client::Stream& s) { return s.closed; }) == total;
    };
    while (!answered() && std::chrono::steady_clock::now() < deadline)
      for (auto& client : clients) client->pump();
    ASSERT_TRUE(answered());
    EXPECT_EQ(count([](const H2Client::Stream& s) { return s.status == 200 && s.body == "ok"; }),
              c.relayed);
    // Relayed bodies are consumed, so their window comes back.
    for (auto& client : clients) {
      client->pump_until([&] { return client->send_window() > static_cast<int>(kMiB); }, 30s);
      EXPECT_GT(client->send_window(), static_cast<int>(kMiB));
    }
  }
}

namespace {

constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;

// One allocator arena for all threads, which malloc_trim empties of freed
// memory (one arena per thread keeps tens of MiB of it for reuse), so that the
// resident size shows what the proxy holds.
const bool kOneArena = ::mallopt(M_ARENA_MAX, 1) == 1;

// Resident bytes of this process, which serves the proxy, once freed memory
// has gone back to the system: what the proxy holds at this moment.
std::size_t resident_bytes() {
  EXPECT_TRUE(kOneArena);
  ::malloc_trim(0);
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * kKiB;
  return 0;
}

// Whether this process, which serves the proxy, still holds a descriptor for
// the connection from the client's `client_port` to `server_port`.
bool holds_connection(std::uint16_t server_port, std::uint16_t client_port) {
  std::ifstream table("/proc/net/tcp");
  std::string line, inode;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    auto port_of = [](const std::string& address) {
      return static_cast<std::uint16_t>(
          std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
    };
    if (port_of(local) == server_port && port_of(remote) == client_port) break;
    inode.clear();
  }
  if (inode.empty()) return false;
  const std::string target = "socket:[" + inode + "]";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored) == target) return true;
  }
  return false;
}

std::string relayed_reply(std::size_t body_bytes) {
  return R"({"success":true,"body":")" + base64(std::string(body_bytes, 'a')) + R"("})";
}

}  // namespace

// Clients that hoard what the server holds for them, or make it work for
// nothing, each as raw frames on one or more connections. Each burst of a case
// goes out in one write and is settled (every request answered, or waiting at
// the service) before the next; a case on several connections settles one
// connection before the next begins.
TEST_F(ProxyServerTest, Http2ClientsThatHoardAreBounded) {
  using Burst = std::function<void(RawH2Client&)>;
  auto gets = [](int n, std::string block = hpack_request("GET", "/p")) -> Burst {
    return [n, block](RawH2Client& client) {
      for (int i = 0; i < n; ++i) client.request(block);
    };
  };
  auto resets = [](int n) -> Burst {
    return [n](RawH2Client& client) {
      for (int i = 0; i < n; ++i) client.reset(client.get("/p"));
    };
  };
  // Each stream's block refers to one 4,000-byte table entry 7,000 times: 7 KB
  // on the wire, 28 MB decoded.
  Burst table_bomb = [](RawH2Client& client) {
    const std::string references(7000, hpack_indexed(62)[0]);
    for (int s = 0; s < 5; ++s) {
      std::string block = hpack_request("GET", "/p");
      if (s == 0) block += hpack_literal("x-big", std::string(4000, 'b'), true);
      client.request(block + references);
    }
  };
  const std::string big_head =
      hpack_request("GET", "/p") + hpack_literal("x-pad", std::string(60 * kKiB, 'p'));
  const std::string zero_window = h2_setting(NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0);
  const std::string wide_window = h2_setting(NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 16 * kMiB);
  Burst open_connection_window = [](RawH2Client& client) {
    client.queue(h2_frame(8, 0, 0, h2_u32(16 * kMiB)));
  };

  struct Case {
    const char* name;
    std::function<void(ProxyServerSettings&)> limits;
    std::string client_settings;
    std::vector<Burst> bursts;
    int connections = 1;
    // Answers of this many bytes; the client opens its windows to take them.
    std::size_t answer_bytes = 2;
    std::chrono::milliseconds answer_delay{0};
    // The service holds every request until the case has been measured.
    bool hold = false;
    // The client reads nothing at all: whether the proxy closed the connection
    // is told by its descriptors.
    bool reads = true;
    std::map<int, std::size_t> statuses;
    std::size_t min_relayed = 0, max_relayed = 0;
    bool closed_by_server = false;
    // The error code of the server's GOAWAY, when it sends one.
    std::optional<std::uint32_t> goaway;
    std::size_t max_resident_growth = 0;  // unchecked when 0
  };
  auto short_timeouts = [](ProxyServerSettings& s) {
    s.head_timeout = 1s;
    s.body_timeout = 2s;
  };
  auto repeated = [](Burst burst, int n) { return std::vector<Burst>(n, burst); };
  const Case cases[] = {
      // Answered once the watchdog sleeps with every stream relayed.
      {.name = "an answer that comes late over a zero window",
       .limits = short_timeouts,
       .client_settings = zero_window,
       .bursts = {gets(1)},
       .answer_delay = 1500ms,
       .statuses = {{200, 1}},
       .min_relayed = 1,
       .max_relayed = 1,
       .closed_by_server = true},
      // The answer's bytes fill the socket, so the proxy cannot even send the
      // reset that ends its stream.
      {.name = "an answer the client reads nothing of",
       .limits = short_timeouts,
       .client_settings = wide_window,
       .bursts = {open_connection_window, gets(1)},
       .answer_bytes = 8'000'000,
       .reads = false,
       .min_relayed = 1,
       .max_relayed = 1,
       .closed_by_server = true},
      {.name = "one big table entry referred to again and again",
       .bursts = {table_bomb},
       .hold = true,
       .statuses = {{400, 5}},
       .max_resident_growth = 16 * kMiB},
      {.name = "heads within their bound, past the connection's",
       .limits = [](ProxyServerSettings& s) { s.connection_header_bytes = 256 * kKiB; },
       .bursts = {gets(8, big_head)},
       .hold = true,
       .statuses = {{200, 4}, {503, 4}},
       .min_relayed = 4,
       .max_relayed = 4},
      {.name = "heads within their connections' bounds, past the bound for all",
       .limits =
           [](ProxyServerSettings& s) {
             s.connection_header_bytes = 256 * kKiB;
             s.total_request_bytes = 384 * kKiB;
           },
       .bursts = {gets(8, big_head)},
       .connections = 2,
       .hold = true,
       .statuses = {{200, 6}, {503, 10}},
       .min_relayed = 6,
       .max_relayed = 6},
      {.name = "streams reset as soon as they open",
       .bursts = {resets(300)},
       .max_relayed = 5,
       .closed_by_server = true,
       .goaway = NGHTTP2_ENHANCE_YOUR_CALM},
      {.name = "a few resets among answered streams",
       .bursts = {gets(60), resets(150), gets(1)},
       .statuses = {{200, 61}},
       .min_relayed = 61,
       .max_relayed = 66},
      // An answer counts from its first byte read from the service: the
      // relay's 128 KiB and the service's 1.33 MB text beside three held
      // answers of 1 MB pass the connection's 4 MiB.
      {.name = "answers the client does not read",
       .limits = [](ProxyServerSettings& s) { s.connection_answer_bytes = 4 * kMiB; },
       .client_settings = zero_window,
       .bursts = repeated(gets(1), 100),
       .answer_bytes = 1'000'000,
       .statuses = {{200, 3}, {503, 97}},
       .min_relayed = 100,
       .max_relayed = 100,
       .max_resident_growth = 16 * kMiB},
      // Reading the service's text takes twice its size more, of the bound
      // for all: beside three held answers the second connection finds no
      // room for that.
      {.name = "unread answers within their connections' bounds, past the bound for all",
       .limits =
           [](ProxyServerSettings& s) {
             s.connection_answer_bytes = 4 * kMiB;
             s.total_answer_bytes = 6 * kMiB;
           },
       .client_settings = zero_window,
       .bursts = repeated(gets(1), 10),
       .connections = 2,
       .answer_bytes = 1'000'000,
       .statuses = {{200, 3}, {503, 17}},
       .min_relayed = 20,
       .max_relayed = 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyServerSettings settings{"127.0.0.1", 0};
    if (c.limits) c.limits(settings);
    auto bound = start_proxy_server(manager, settings);
    ASSERT_TRUE(bound) << bound.error();
    Gate gate;
    endpoint.script("/proxy", [released = gate.released(), hold = c.hold, delay = c.answer_delay,
                               reply = relayed_reply(c.answer_bytes)](const RecordedRequest&) {
      if (hold) released.wait();
      std::this_thread::sleep_for(delay);
      return ScriptedReply{200, reply};
    });
    const std::size_t before = endpoint.request_count("/proxy");
    auto relayed = [&] { return endpoint.request_count("/proxy") - before; };
    const std::size_t resident_before = resident_bytes();

    std::vector<std::unique_ptr<RawH2Client>> clients;
    auto settled = [&] {
      std::size_t unanswered = 0;
      for (auto& client : clients) unanswered += client->unanswered();
      return unanswered <= (c.hold ? relayed() : 0);
    };
    for (int i = 0; i < c.connections; ++i) {
      auto& client = *clients.emplace_back(
          std::make_unique<RawH2Client>(bound->port(), c.client_settings, c.reads ? 0 : 4096));
      for (const auto& burst : c.bursts) {
        burst(client);
        client.flush();
        if (c.reads) client.pump_until(settled, 60s);
      }
    }
    if (!c.reads) {
      EXPECT_TRUE(eventually([&] { return relayed() >= c.min_relayed; }));
      for (auto& client : clients)
        EXPECT_EQ(eventually([&] { return !holds_connection(bound->port(), client->port()); }),
                  c.closed_by_server);
      continue;
    }
    if (c.max_resident_growth > 0) {
      const std::size_t resident = resident_bytes();

      EXPECT_LT(resident - std::min(resident, resident_before), c.max_resident_growth);
    }
    gate.release();

    std::map<int, std::size_t> statuses;
    for (auto& client : clients) {
      client->pump_until(
          [&] { return client->unanswered() == 0 && (!c.closed_by_server || client->closed()); },
          60s);
      for (const auto& [id, stream] : client->streams())
        if (stream.status != 0) ++statuses[stream.status];
      EXPECT_EQ(client->closed(), c.closed_by_server);
      EXPECT_EQ(client->goaway(), c.goaway);
    }
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_GE(relayed(), c.min_relayed);
    EXPECT_LE(relayed(), c.max_relayed);
  }
}

// An HTTP/1 client that reads nothing leaves the proxy holding its answer.
// Relaying one takes its 6.7 MB of Base64 and twice that to read it, 20 MB
// in all; beside one answer of 5 MB held, that is past the bound.
TEST_F(ProxyServerTest, Http1AnswersForClientsThatDoNotReadAreBounded) {
  ProxyServerSettings settings{"127.0.0.1", 0};
  settings.total_answer_bytes = 22 * kMiB;
  auto bound = start_proxy_server(manager, settings);
  ASSERT_TRUE(bound) << bound.error();
  // Larger than what the kernel buffers for a client with a tiny receive
  // buffer, so the answer stays with the proxy until the client reads.
  endpoint.script_reply("/proxy", {200, relayed_reply(5'000'000)});
  const std::size_t resident_before = resident_bytes();

  struct Client {
    Client() = default;
    Client(const Client&) = delete;
    int fd = -1;
    ~Client() {
      if (fd >= 0) ::close(fd);
    }
  };
  // The status of the answer that `client` has begun to receive, read without
  // taking it, so that the rest stays with the proxy.
  auto ask = [&](Client& client) {
    client.fd = connect_loopback(bound->port(), 4096);
    if (client.fd < 0) return 0;
    const std::string request = "GET http://origin.test/a HTTP/1.1\r\nHost: origin.test\r\n\r\n";
    ::send(client.fd, request.data(), request.size(), MSG_NOSIGNAL);
    char head[12] = {};
    pollfd p{client.fd, POLLIN, 0};
    const bool arrived = eventually([&] {
      return ::poll(&p, 1, 50) > 0 && ::recv(client.fd, head, sizeof head, MSG_PEEK) == 12;
    });
    return arrived ? std::atoi(head + 9) : 0;
  };
  std::vector<Client> clients(10);
  EXPECT_EQ(ask(clients[0]), 200);
  for (std::size_t i = 1; i < clients.size(); ++i) EXPECT_EQ(ask(clients[i]), 503) << i;
  const std::size_t resident = resident_bytes();
  EXPECT_LT(resident - std::min(resident, resident_before), 16 * kMiB);

  // A client that goes away gives its answer's share back.
  ::close(std::exchange(clients[0].fd, -1));
  Client next;
  EXPECT_TRUE(eventually([&] {
    Client attempt;
    const int status = ask(attempt);
    if (status == 200) next.fd = std::exchange(attempt.fd, -1);
    return status == 200;
  }));
}

// At the cap a newcomer takes the place of the connection that has waited
// longest on its client, whatever it waits for; one busy relaying is never
// told to go, and when every one is busy the newcomer is refused.
TEST_F(ProxyServerTest, AtTheCapTheLongestWaitingConnectionMakesRoom) {
  ProxyServerSettings settings{"127.0.0.1", 0};
  settings.max_connections = 3;
  auto bound = start_proxy_server(manager, settings);
  ASSERT_TRUE(bound) << bound.error();
  const auto port = bound->port();
  Gate gate;
  endpoint.script("/proxy", [released = gate.released()](const RecordedRequest& request) {
    if (request.body.find("/held") != std::string::npos) released.wait();
    return ScriptedReply{200, relayed_reply(2)};
  });
  const std::size_t before = endpoint.request_count("/proxy");
  auto admitted = [](RawH2Client& client) {
    return client.pump_until([&] { return client.got_settings(); }, 30s);
  };
  auto ended = [](RawH2Client& client) {
    return client.pump_until([&] { return client.closed(); }, 30s);
  };
  auto answered = [](RawH2Client& client) {
    return client.pump_until([&] { return client.unanswered() == 0; }, 30s);
  };

  // Three wait for a request, oldest first; then one is busy relaying.
  RawH2Client a(port), b(port);
  ASSERT_TRUE(admitted(a));
  ASSERT_TRUE(admitted(b));
  RawH2Client c(port, h2_setting(NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0));
  ASSERT_TRUE(admitted(c));
  b.get("/held");
  b.flush();
  ASSERT_TRUE(endpoint.wait_for("/proxy", before + 1, 30s));
  RawH2Client d(port);
  ASSERT_TRUE(admitted(d));
  ASSERT_TRUE(ended(a));
  for (auto* other : {&b, &c, &d}) {
    other->pump(0ms);
    EXPECT_FALSE(other->closed());
  }

  // c's answer waits for a client that opened no window: c waits on its
  // client, as one that sends nothing does.
  c.get("/answered");
  c.flush();
  ASSERT_TRUE(answered(c));
  d.get("/held");
  d.flush();
  ASSERT_TRUE(endpoint.wait_for("/proxy", before + 3, 30s));
  // So does an HTTP/1 connection whose body is still to come.
  const int e = connect_loopback(port);
  const std::string post =
      "POST http://origin.test/echo HTTP/1.1\r\nHost: origin.test\r\nContent-Length: 100\r\n"
      "Expect: 100-continue\r\n\r\n";
  ::send(e, post.data(), post.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(ended(c));
  std::string e_read;
  auto e_closed = [&] {
    pollfd p{e, POLLIN, 0};
    char buffer[256];
    if (::poll(&p, 1, 50) <= 0) return false;
    const auto n = ::recv(e, buffer, sizeof buffer, 0);
    if (n > 0) e_read.append(buffer, static_cast<std::size_t>(n));
    return n <= 0;
  };
  ASSERT_TRUE(eventually([&] {
    e_closed();
    return e_read.find("100 Continue") != std::string::npos;
  }));
  RawH2Client f(port);
  ASSERT_TRUE(admitted(f));
  EXPECT_TRUE(eventually(e_closed));
  ::close(e);

  // Every one is busy: the newcomer is refused, and no one else goes.
  f.get("/held");
  f.flush();
  ASSERT_TRUE(endpoint.wait_for("/proxy", before + 4, 30s));
  RawH2Client g(port);
  EXPECT_TRUE(ended(g));
  EXPECT_FALSE(g.got_settings());
  gate.release();
  for (auto* busy : {&b, &d, &f}) {
    EXPECT_TRUE(answered(*busy));
    EXPECT_EQ(busy->streams().begin()->second.status, 200);
    EXPECT_FALSE(busy->closed());
  }
}

TEST_F(ProxyServerTest, Http1AbsoluteFormRelaysStatusHeadersAndBody) {
  auto result = curl({"-x", proxy, "-H", "X-Test: a", "http://origin.test/p?q=1"});
  ASSERT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "hello from origin q=1");
  const std::string head = lower(result.head);
  EXPECT_NE(head.find("x-origin: yes\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("content-type: text/plain\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("content-length: 21\r\n"), std::string::npos) << head;

  auto raw = endpoint.requests("/proxy").back().body;
  EXPECT_TRUE(raw.starts_with(R"({"body":"","headers":{)")) << raw;
  EXPECT_NE(raw.find(R"(},"method":"GET","session_id":"session-1","token":"token-secret-1",)"
                     R"("url":"http://origin.test/p?q=1"})"),
            std::string::npos)
      << raw;
  auto envelope = last_envelope();
  ASSERT_TRUE(envelope);
  EXPECT_EQ((*envelope)["headers"]["x-test"], "a");
  EXPECT_EQ((*envelope)["headers"]["host"], "origin.test");
}

// Cookies an origin sets with two lines reach the client as two lines, on
// either HTTP version: the service sends them as a list.
TEST_F(ProxyServerTest, SeveralSetCookieLinesStayApart) {
  for (bool http2 : {false, true}) {
    auto result =
        http2 ? curl({"--http2-prior-knowledge", "-H", "Host: origin.test", proxy + "/cookies"})
              : curl({"-x", proxy, "http://origin.test/cookies"});
    SCOPED_TRACE(http2 ? "h2" : "h1");
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "two cookies");
    const std::string head = lower(result.head);
    EXPECT_NE(head.find("set-cookie: a=1; path=/\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("set-cookie: b=2; httponly\r\n"), std::string::npos) << head;
  }
}

TEST_F(ProxyServerTest, NeitherTokenNorBodyReachesALogLine) {
  log::CaptureSink capture;
  auto result = curl({"-x", proxy, "--data-binary", "secret-body-text", "http://origin.test/echo"});
  EXPECT_EQ(result.status, 201);
  endpoint.script_reply("/proxy", {200, R"({"success":false})"});
  curl({"-x", proxy, "--data-binary", "secret-body-text", "http://origin.test/echo"});
  for (const auto& message : capture.messages()) {
    EXPECT_EQ(message.find(FakeZvpnEndpoint::kSessionToken), std::string::npos) << message;
    EXPECT_EQ(message.find("secret-body-text"), std::string::npos) << message;
  }
}

TEST_F(ProxyServerTest, RedirectFromTheServiceIsNotFollowed) {
  endpoint.script_reply("/proxy", {307, "", {{"Location", endpoint.base_url() + "/elsewhere"}}});
  auto result = curl({"-x", proxy, "http://origin.test/a"});
  EXPECT_EQ(result.status, 502);
  EXPECT_EQ(result.body, "Invalid proxy response");
  EXPECT_TRUE(endpoint.requests("/elsewhere").empty());
}

TEST_F(ProxyServerTest, Http2WithPriorKnowledge) {
  // An HTTP/2 client names the site as the request's authority.
  auto result = curl({"--http2-prior-knowledge", "-H", "Host: origin.test", proxy + "/p?q=2"});
  ASSERT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.status, 200);
  EXPECT_TRUE(result.head.starts_with("HTTP/2 200")) << result.head;
  EXPECT_EQ(result.body, "hello from origin q=2");
  EXPECT_NE(lower(result.head).find("x-origin: yes"), std::string::npos);
  auto envelope = last_envelope();
  ASSERT_TRUE(envelope);
  EXPECT_EQ((*envelope)["url"], "http://origin.test/p?q=2");
  EXPECT_EQ((*envelope)["headers"]["host"], "origin.test");
  EXPECT_EQ((*envelope)["method"], "GET");

  TempDir dir;
  std::ofstream(dir / "body", std::ios::binary) << std::string(300'000, 'z');
  auto posted = curl({"--http2-prior-knowledge", "-H", "Host: origin.test", "--data-binary",
                      "@" + (dir / "body").string(), proxy + "/echo"});
  EXPECT_EQ(posted.status, 201);
  EXPECT_EQ(posted.body, "300000 POST");
}

TEST_F(ProxyServerTest, BodyLimitIsTenMebibytes) {
  TempDir dir;
  for (bool http2 : {false, true}) {
    for (std::size_t size : {kProxyBodyLimit, kProxyBodyLimit + 1}) {
      std::ofstream(dir / "body", std::ios::binary) << std::string(size, 'x');
      std::vector<std::string> args = {"--data-binary", "@" + (dir / "body").string()};
      if (http2) {
        args.insert(args.end(),
                    {"--http2-prior-knowledge", "-H", "Host: origin.test", proxy + "/echo"});
      } else {
        args.insert(args.end(), {"-x", proxy, "http://origin.test/echo"});
      }
      auto result = curl(args);
      SCOPED_TRACE(std::to_string(size) + (http2 ? " h2" : " h1"));
      if (size == kProxyBodyLimit) {
        EXPECT_EQ(result.status, 201);
        EXPECT_EQ(result.body, "10485760 POST");
      } else {
        EXPECT_EQ(result.status, 400);
        EXPECT_EQ(result.body, "Request too large");
      }
    }
  }
}

TEST_F(ProxyServerTest, RelayedStatusRules) {
  struct Case {
    const char* status;
    int expected;
  } cases[] = {{"404", 404}, {"65940", 404}, {"1000", 200},   {"42", 200},
               {"-1", 200},  {"404.5", 200}, {"\"404\"", 200}};
  for (const auto& c : cases) {
    endpoint.script_reply("/proxy", {200, std::string(R"({"success":true,"status":)") + c.status +
                                              R"(,"body":")" + base64("body") + R"("})"});
    auto result = curl({"-x", proxy, "http://origin.test/x"});
    EXPECT_EQ(result.status, c.expected) << c.status;
    EXPECT_EQ(result.body, "body");
  }
  // The endpoint's own HTTP status does not count, only its body.
  endpoint.script_reply("/proxy", {502, R"({"success":true,"status":201})"});
  EXPECT_EQ(curl({"-x", proxy, "http://origin.test/x"}).status, 201);
}

TEST_F(ProxyServerTest, Base64WithLineBreakGivesEmptyBody) {
  endpoint.script_reply("/proxy", {200, R"({"success":true,"status":202,"headers":{"X-A":"1"},)"
                                        R"("body":"aGVs\nbG8="})"});
  auto result = curl({"-x", proxy, "http://origin.test/x"});
  EXPECT_EQ(result.status, 202);
  EXPECT_EQ(result.body, "");
  EXPECT_NE(lower(result.head).find("x-a: 1"), std::string::npos);
  EXPECT_NE(lower(result.head).find("content-type: application/octet-stream"), std::string::npos);
}

TEST_F(ProxyServerTest, FramingFollowsTheDecodedBody) {
  endpoint.script_reply("/proxy",
                        {200, R"({"success":true,"headers":{"Content-Length":"999",)"
                              R"("Transfer-Encoding":"chunked","Connection":"close"},"body":")" +
                                  base64("hello") + R"("})"});
  // Two requests on one connection: the relayed framing must not break reuse.
  TempDir dir;
  ChildProcess process({"/usr/bin/curl", "-s", "-v", "--max-time", "20", "-x", proxy,
                        "http://origin.test/a", "http://origin.test/b"},
                       captured());
  ASSERT_EQ(process.wait_exit(30s), 0);
  EXPECT_EQ(process.out(), "hellohello");
  EXPECT_NE(process.err().find("Re-using existing connection"), std::string::npos) << process.err();
  EXPECT_EQ(lower(process.err()).find("< transfer-encoding"), std::string::npos);
  EXPECT_NE(lower(process.err()).find("< content-length: 5"), std::string::npos);

  // 204 and HEAD carry no body.
  endpoint.script_reply(
      "/proxy", {200, R"({"success":true,"status":204,"body":")" + base64("stray") + R"("})"});
  auto no_content = curl({"-x", proxy, "http://origin.test/a"});
  EXPECT_EQ(no_content.status, 204);
  EXPECT_EQ(no_content.body, "");
  EXPECT_EQ(lower(no_content.head).find("content-length"), std::string::npos);

  endpoint.script_reply("/proxy", {200, R"({"success":true,"body":")" + base64("abc") + R"("})"});
  auto head = curl({"-I", "-x", proxy, "http://origin.test/a"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.exit_code, 0);
  EXPECT_NE(lower(head.head).find("content-length: 3"), std::string::npos);

  // An informational status becomes a final 200.
  endpoint.script_reply(
      "/proxy", {200, R"({"success":true,"status":103,"body":")" + base64("early") + R"("})"});
  auto early = curl({"-x", proxy, "http://origin.test/a"});
  EXPECT_EQ(early.status, 200);
  EXPECT_EQ(early.body, "early");
}

TEST_F(ProxyServerTest, ConnectIsRelayedAsOneEnvelope) {
  endpoint.script_reply(
      "/proxy", {200, R"({"success":true,"status":403,"body":")" + base64("no tunnels") + R"("})"});
  auto result = curl({"-p", "-x", proxy, "https://origin.test:443/"});
  EXPECT_NE(result.exit_code, 0);
  auto envelope = last_envelope();
  ASSERT_TRUE(envelope);
  EXPECT_EQ((*envelope)["method"], "CONNECT");
  EXPECT_EQ((*envelope)["url"], "origin.test:443");
  EXPECT_EQ((*envelope)["body"], "");
  EXPECT_NE(result.head.find(" 403"), std::string::npos) << result.head;
}

// The service stands where an origin would, so its failures are a gateway's.
TEST_F(ProxyServerTest, EndpointFailuresBecomeGatewayAnswers) {
  endpoint.script_reply("/proxy", {200, R"({"success":false,"error":"origin refused"})"});
  auto refused = curl({"-x", proxy, "http://origin.test/a"});
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body, "origin refused");

  endpoint.script_reply("/proxy", {200, "not json"});
  auto invalid = curl({"-x", proxy, "http://origin.test/a"});
  EXPECT_EQ(invalid.status, 502);
  EXPECT_EQ(invalid.body, "Invalid proxy response");

  // Beyond 32 MiB the answer is not read.
  endpoint.script_reply("/proxy", {200, std::string(kEndpointReplyLimit + 1, ' ')});
  auto huge = curl({"-x", proxy, "http://origin.test/a"});
  EXPECT_EQ(huge.status, 502);
  EXPECT_EQ(huge.body, "Invalid proxy response");
}

class ProxyServerShortTimeoutTest : public ProxyServerTest {
 protected:
  ZvpnSettings manager_settings() override {
    ZvpnSettings settings;
    settings.request_timeout = 3s;
    return settings;
  }
};

TEST_F(ProxyServerShortTimeoutTest, SilentEndpointBecomesTimeoutAnswer) {
  endpoint.script_reply("/proxy", ScriptedReply{.never_answer = true});
  auto silent = curl({"-x", proxy, "http://origin.test/a"});
  EXPECT_EQ(silent.status, 504);
  EXPECT_NE(silent.body.find("Timeout"), std::string::npos) << silent.body;
}

TEST(ProxyServerWithoutSession, AnswersServiceUnavailable) {
  auto manager = std::make_shared<ZvpnManager>();
  auto bound = start_proxy_server(manager, {"127.0.0.1", 0});
  ASSERT_TRUE(bound);
  const std::string proxy = "http://127.0.0.1:" + std::to_string(bound->port());
  for (bool http2 : {false, true}) {
    auto result = http2 ? curl({"--http2-prior-knowledge", "-H", "Host: origin.test", proxy + "/x"})
                        : curl({"-x", proxy, "--data-binary", "unread", "http://origin.test/x"});
    EXPECT_EQ(result.status, 503);
    EXPECT_EQ(result.body, "ZVPN not connected");
  }
  // The unread body must not be taken for the next request: the connection ends.
  ChildProcess process(
      {"/usr/bin/curl", "-s", "-v", "--max-time", "20", "-x", proxy, "--data-binary",
       "GET /smuggled HTTP/1.1\r\n\r\n", "http://origin.test/a", "http://origin.test/b"},
      captured());
  ASSERT_EQ(process.wait_exit(30s), 0);
  EXPECT_EQ(process.out(), "ZVPN not connectedZVPN not connected");
  EXPECT_EQ(process.err().find("Re-using existing connection"), std::string::npos);
}

TEST(ProxyServerBind, TakenPortIsReported) {
  auto manager = std::make_shared<ZvpnManager>();
  auto first = start_proxy_server(manager, {"127.0.0.1", 0});
  ASSERT_TRUE(first);
  auto second = start_proxy_server(manager, {"127.0.0.1", first->port()});
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("in use"), std::string::npos) << second.error();
}

// The statistics zvpn_cli prints count what the proxy exchanged with the
// service: each envelope sent and each answer received, on either version.
TEST_F(ProxyServerTest, StatisticsCountWhatIsRelayed) {
  const std::string reply = R"({"success":true,"status":200,"body":")" + base64("counted") + "\"}";
  endpoint.script_reply("/proxy", {200, reply});
  auto before = run_on_runtime(manager->get_stats());
  EXPECT_EQ(before.bytes_sent, 0u);
  EXPECT_EQ(before.bytes_received, 0u);

  EXPECT_EQ(curl({"-x", proxy, "--data-binary", "twelve bytes", "http://origin.test/a"}).body,
            "counted");
  EXPECT_EQ(curl({"--http2-prior-knowledge", "-H", "Host: origin.test", proxy + "/b"}).body,
            "counted");
  // Refused before the service is asked: nothing to count.
  EXPECT_EQ(curl({proxy + "/c"}).status, 400);

  std::uint64_t sent = 0;
  for (const auto& request : endpoint.requests("/proxy")) sent += request.body.size();
  auto after = run_on_runtime(manager->get_stats());
  EXPECT_EQ(endpoint.request_count("/proxy"), 2u);
  EXPECT_EQ(after.bytes_sent, sent);
  EXPECT_EQ(after.bytes_received, 2 * reply.size());
}
