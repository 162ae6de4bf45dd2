// Runs the real ovex-db program: restarts, a kill in the middle of a write
// burst, and a new start while the server of an earlier run is still there.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "core/http_client.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "test_support.h"

namespace ovex::db {
namespace {

using ovex::test::ChildProcess;
using ovex::test::Environment;
using ovex::test::Stream;
using testing::TempDir;

struct Running {
  ChildProcess process;
  std::uint16_t port = 0;
};

// The program's environment: this one's without any ovex-db setting of its
// own, and the token.
Environment server_environment(const std::string& token) {
  return Environment::inherited().remove_prefixed("OVEX_DB_").set("OVEX_DB_TOKEN", token);
}

// The port of the "Server started at" line on a child's output; none when the
// output ends first.
std::optional<std::uint16_t> started_port(ChildProcess& child) {
  const std::string marker = "Server started at http://127.0.0.1:";
  const auto until = std::chrono::steady_clock::now() + ovex::test::kDeadline;
  while (auto line = child.next_line(until)) {
    const auto at = line->find(marker);
    if (at != std::string::npos)
      return static_cast<std::uint16_t>(std::stoi(line->substr(at + marker.size())));
  }
  return std::nullopt;
}

std::vector<std::string> serve_command(const std::filesystem::path& dir, std::uint16_t port) {
  return {OVEX_DB_BINARY, "serve", "--http=127.0.0.1:" + std::to_string(port),
          "--dir=" + dir.string()};
}

// Starts the program and waits for its "Server started at" line. A file
// limit, when given, is the program's own: prlimit lowers it and then runs
// the program in the same process.
std::optional<Running> start_server(const std::filesystem::path& dir, const std::string& token,
                                    std::uint16_t port = 0,
                                    std::optional<int> file_limit = std::nullopt) {
  std::vector<std::string> argv;
  if (file_limit)
    argv = {"/usr/bin/prlimit", "--nofile=" + std::to_string(*file_limit) + ":", "--"};
  for (auto& arg : serve_command(dir, port)) argv.push_back(std::move(arg));
  ChildProcess process(argv, {.environment = server_environment(token), .output = Stream::pipe()});
  const auto started = started_port(process);
  if (!started) return std::nullopt;
  return Running{std::move(process), *started};
}

// The wait status of a child once it has ended; one still running at the
// deadline is killed, and the test fails.
int ended(ChildProcess& child, const std::string& what) {
  if (auto status = child.wait_status()) return *status;
  ADD_FAILURE() << "timed out waiting for " << what;
  return child.stop(SIGKILL).value_or(-1);
}

int stop(Running& running, int signal_number) {
  ::kill(running.process.pid(), signal_number);
  return ended(running.process, "ovex-db to end on signal " + std::to_string(signal_number));
}

HttpResponse call(std::uint16_t port, const std::string& token, std::string method,
                  const std::string& path, std::optional<Json> body = {}) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = "http://127.0.0.1:" + std::to_string(port) + path;
  request.headers = {{"Authorization", token}};
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = dump(*body);
  }
  request.timeout = std::chrono::seconds(10);
  auto response = HttpClient().perform(request);
  return response ? *response : HttpResponse{};
}

Json notes_definition() {
  return Json{{"name", "notes"},
              {"fields",
               {{{"name", "key"}, {"type", "text"}, {"required", true}},
                {{"name", "payload"}, {"type", "text"}, {"required", true}},
                {{"name", "length"}, {"type", "number"}, {"required", true}}}},
              {"indexes", {"CREATE UNIQUE INDEX idx_notes_key ON notes (key)"}}};
}

// A server with the notes collection made, or none when either failed.
std::optional<Running> start_with_notes(const std::filesystem::path& dir,
                                        const std::string& token) {
  auto server = start_server(dir, token);
  if (server &&
      call(server->port, token, "POST", "/api/collections", notes_definition()).status != 200) {
    stop(*server, SIGTERM);
    return std::nullopt;
  }
  return server;
}

std::vector<Json> all_records(std::uint16_t port, const std::string& token) {
  std::vector<Json> out;
  for (int page = 1;; ++page) {
    auto response = call(
        port, token, "GET",
        "/api/collections/notes/records?perPage=1000&skipTotal=1&page=" + std::to_string(page));
    auto body = parse_json(response.body);
    if (!body || !body->contains("items")) return out;
    for (auto& item : (*body)["items"]) out.push_back(item);
    if ((*body)["items"].size() < 1000) return out;
  }
}

TEST(Process, DataSurvivesARestart) {
  TempDir dir;
  auto first = start_server(dir.path(), "first-token-0123456789");
  ASSERT_TRUE(first);
  ASSERT_EQ(
      call(first->port, "first-token-0123456789", "POST", "/api/collections", notes_definition())
          .status,
      200);
  auto created =
      call(first->port, "first-token-0123456789", "POST", "/api/collections/notes/records",
           Json{{"key", "k"}, {"payload", "kept"}, {"length", 4}});
  ASSERT_EQ(created.status, 200);
  int status = stop(*first, SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto second = start_server(dir.path(), "second-token-0123456789");
  ASSERT_TRUE(second);
  auto records = all_records(second->port, "second-token-0123456789");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["payload"], "kept");
  EXPECT_EQ(call(second->port, "first-token-0123456789", "GET", "/api/collections").status, 401);
  stop(*second, SIGTERM);
}

// A body is one JSON value and nothing after it: a NUL byte does not end it
// early, so what follows one cannot slip past the reader.
TEST(Process, BodiesWithAnythingAfterTheValueAreRefused) {
  TempDir dir;
  const std::string token = "body-token-0123456789";
  auto server = start_with_notes(dir.path(), token);
  ASSERT_TRUE(server);
  using namespace std::string_literals;
  const std::string record = R"({"key":"k","payload":"x","length":1})";
  for (const std::string& body : {record + "\0"s + R"({"key":"j","payload":"y","length":2})",
                                  record + "\0"s, record + " garbage"}) {
    HttpRequest request;
    request.method = "POST";
    request.url =
        "http://127.0.0.1:" + std::to_string(server->port) + "/api/collections/notes/records";
    request.headers = {{"Authorization", token}, {"Content-Type", "application/json"}};
    request.body = body;
    auto response = HttpClient().perform(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 400) << response->body;
  }
  EXPECT_TRUE(all_records(server->port, token).empty());
  stop(*server, SIGTERM);
}

TEST(Process, KilledDuringAWriteBurstKeepsEveryAcknowledgedRecordWhole) {
  TempDir dir;
  const std::string token = "burst-token-0123456789";
  auto server = start_with_notes(dir.path(), token);
  ASSERT_TRUE(server);

  std::mutex mutex;
  std::map<std::string, std::string> acknowledged;  // record id -> payload
  std::atomic<bool> stop_writing = false;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; !stop_writing; ++i) {
        std::string payload(200 + (i * 37 + w * 11) % 3000, static_cast<char>('a' + (i + w) % 26));
        auto response = call(server->port, token, "POST", "/api/collections/notes/records",
                             Json{{"key", std::to_string(w) + "-" + std::to_string(i)},
                                  {"payload", payload},
                                  {"length", payload.size()}});
        if (response.status != 200) return;
        std::lock_guard lock(mutex);
        acknowledged[parse_json(response.body)->at("id").get<std::string>()] = payload;
      }
    });
  }
  EXPECT_TRUE(ovex::test::eventually([&] {
    std::lock_guard lock(mutex);
    return acknowledged.size() >= 400;
  })) << "400 acknowledged writes";
  int status = stop(*server, SIGKILL);
  stop_writing = true;
  for (auto& t : writers) t.join();
  EXPECT_TRUE(WIFSIGNALED(status));

  auto restarted = start_server(dir.path(), token);
  ASSERT_TRUE(restarted);
  auto records = all_records(restarted->port, token);
  std::map<std::string, Json> by_id;
  for (auto& r : records) by_id[r["id"]] = r;
  for (const auto& [id, payload] : acknowledged) {
    ASSERT_TRUE(by_id.contains(id)) << id;
    EXPECT_EQ(by_id[id]["payload"], payload);
  }
  for (const auto& r : records) {
    EXPECT_EQ(r["payload"].get<std::string>().size(), r["length"].get<std::size_t>());
  }
  stop(*restarted, SIGTERM);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "data.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
}

std::size_t open_descriptors(pid_t pid) {
  std::size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(
           std::filesystem::path("/proc") / std::to_string(pid) / "fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

// Many connections that each hold a head that never ends: the server stays
// reachable at its connection cap and, once the heads are given up, holds no
// more descriptors than at rest, although their clients keep them open.
TEST(Process, SlowHeadsAreGivenUpAndMakeRoomAtTheCap) {
  TempDir dir;
  const std::string token = "slow-heads-token-0123456789";
  // The cap is the file limit less what the store keeps back: 192 here.
  auto server = start_server(dir.path(), token, 0, 256);
  ASSERT_TRUE(server);
  const std::size_t at_rest = open_descriptors(server->process.pid());
  ASSERT_GT(at_rest, 0u);

  std::vector<std::unique_ptr<testing::RawConnection>> heads;
  for (int i = 0; i < 300; ++i) {
    heads.push_back(std::make_unique<testing::RawConnection>(server->port));
    heads.back()->send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  testing::RawConnection trickle(server->port);
  trickle.send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");

  EXPECT_EQ(call(server->port, "", "GET", "/api/health").status, 200);
  EXPECT_TRUE(ovex::test::eventually([&] {
    trickle.send("a");
    return trickle.closed() && open_descriptors(server->process.pid()) <= at_rest;
  })) << open_descriptors(server->process.pid())
      << " descriptors open, " << at_rest << " at rest";
  EXPECT_EQ(call(server->port, "", "GET", "/api/health").status, 200);
  stop(*server, SIGTERM);
}

std::uint16_t free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// The browser's second run finds the server of its first run still running:
// that one ends with its parent, and the new one takes over port and data.
TEST(Process, ANewStartTakesOverFromTheServerOfAnEndedRun) {
  TempDir dir;
  const std::uint16_t port = free_port();
  const std::string old_token = "old-run-token-0123456789";
  const std::string new_token = "new-run-token-0123456789";
  // Stands in for the first browser run: a shell starts the server, waits
  // for the end of its input, and ends without stopping it. The server's
  // output is the shell's, so its start line comes through.
  std::vector<std::string> argv = {"/bin/sh", "-c", "\"$@\" & read -r _", "sh"};
  for (auto& arg : serve_command(dir.path(), port)) argv.push_back(std::move(arg));
  ChildProcess browser(argv, {.environment = server_environment(old_token),
                              .input = Stream::pipe(),
                              .output = Stream::pipe()});
  ASSERT_TRUE(started_port(browser));
  ASSERT_EQ(call(port, old_token, "POST", "/api/collections", notes_definition()).status, 200);
  ASSERT_EQ(call(port, old_token, "POST", "/api/collections/notes/records",
                 Json{{"key", "k"}, {"payload", "from the first run"}, {"length", 18}})
                .status,
            200);
  browser.close_input();
  ended(browser, "the first browser run to end");

  auto second = start_server(dir.path(), new_token, port);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->port, port);
  auto records = all_records(port, new_token);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["payload"], "from the first run");
  EXPECT_EQ(call(port, old_token, "GET", "/api/collections").status, 401);
  stop(*second, SIGTERM);
}

// A listening socket on 127.0.0.1, as the browser holds one for its server:
// open in this process and inherited by every child it starts.
struct HeldSocket {
  int fd = -1;
  std::uint16_t port = 0;
  HeldSocket() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port = ntohs(address.sin_port);
  }
  ~HeldSocket() {
    if (fd >= 0) ::close(fd);
  }
};

std::optional<Running> serve_held(const HeldSocket& held, const std::filesystem::path& dir,
                                  const std::string& token) {
  ChildProcess process(
      serve_command(dir, held.port),
      {.environment = server_environment(token).set("OVEX_DB_LISTEN_FD", std::to_string(held.fd)),
       .output = Stream::pipe()});
  const auto started = started_port(process);
  if (!started) return std::nullopt;
  return Running{std::move(process), *started};
}

// The address stays the parent's from one run of the server to the next: a
// request made while no server runs waits in the socket's queue and is
// answered by the next run, and what the server writes is its user's alone.
TEST(Process, ServesTheSocketItIsHandedAndLeavesItToTheParent) {
  TempDir dir;
  const auto data = dir.path() / "pb_data";
  const std::string token = "handed-token-0123456789";
  HeldSocket held;
  ASSERT_NE(held.port, 0);
  const mode_t before = ::umask(022);
  auto first = serve_held(held, data, token);
  ::umask(before);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->port, held.port);
  ASSERT_EQ(call(held.port, token, "POST", "/api/collections", notes_definition()).status, 200);
  ASSERT_EQ(call(held.port, token, "POST", "/api/collections/notes/records",
                 Json{{"key", "k"}, {"payload", "kept"}, {"length", 4}})
                .status,
            200);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
    struct stat info {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u) << entry.path() << " is open to others";
  }
  struct stat folder {};
  ASSERT_EQ(::stat(data.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  stop(*first, SIGKILL);

  std::promise<HttpResponse> queued;
  auto answer = queued.get_future();
  std::thread asking([&] { queued.set_value(call(held.port, token, "GET", "/api/collections")); });
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "nobody serves the address, yet a request was answered";
  auto second = serve_held(held, data, token);
  ASSERT_TRUE(second);
  asking.join();
  EXPECT_EQ(answer.get().status, 200);
  auto records = all_records(held.port, token);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["payload"], "kept");
  stop(*second, SIGTERM);
}

TEST(Process, RefusesAHandedDownDescriptorThatIsNoListeningSocketOfItsAddress) {
  TempDir dir;
  const std::string token = "handed-token-0123456789";
  HeldSocket held;
  ASSERT_NE(held.port, 0);
  const int unbound = ::socket(AF_INET, SOCK_STREAM, 0);
  const int file = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  struct Case {
    std::string fd;
    std::uint16_t port;
  };
  const std::vector<Case> cases = {
      {std::to_string(unbound), held.port},
      {std::to_string(file), held.port},
      {"999", held.port},
      {"three", held.port},
      {std::to_string(held.fd), static_cast<std::uint16_t>(held.port + 1)}};
  for (const auto& c : cases) {
    ChildProcess server(serve_command(dir.path() / "pb_data", c.port),
                        {.environment = server_environment(token).set("OVEX_DB_LISTEN_FD", c.fd),
                         .output = Stream::pipe(),
                         .errors = Stream::pipe()});
    const int status = ended(server, "ovex-db to refuse descriptor " + c.fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.fd << ": " << server.err();
    EXPECT_EQ(server.out().find("Server started"), std::string::npos) << c.fd;
  }
  ::close(unbound);
  ::close(file);
}

TEST(Process, RefusesBadCommandLinesAndShortTokens) {
  TempDir dir;
  std::string data = "--dir=" + dir.path().string();
  struct Case {
    std::vector<std::string> args;
    std::string token;
  };
  std::vector<Case> cases = {{{"serve", "--http=0.0.0.0:0", data}, "long-enough-token-123"},
                             {{"serve", "--nope", data}, "long-enough-token-123"},
                             {{"run", data}, "long-enough-token-123"},
                             {{"serve", "--http=127.0.0.1:0", data}, "short"}};
  for (auto& c : cases) {
    std::vector<std::string> argv = {OVEX_DB_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess server(argv,
                        {.environment = server_environment(c.token), .errors = Stream::discard()});
    ASSERT_TRUE(server.running()) << std::strerror(server.spawn_error());
    const int status = ended(server, "ovex-db to refuse " + c.args[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << c.args[1];
  }
}

// Request framing as RFC 9112 has a server read it, sent as raw bytes. A
// body whose end cannot be known is refused and the connection closed, so
// that what it carries is never read as a request of its own (here a second
// request hidden in each refused body); every answer carries a Date.
TEST(Process, RequestFramingIsReadAsRfc9112Says) {
  TempDir dir;
  const std::string token = "framing-token-0123456789";
  auto server = start_with_notes(dir.path(), token);
  ASSERT_TRUE(server);
  const std::string port = std::to_string(server->port);
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::string auth = "Authorization: " + token + "\r\n";
  const std::string create = "POST /api/collections/notes/records HTTP/1.1\r\n" + host + auth +
                             "Content-Type: application/json\r\n";
  const auto record = [](const std::string& key) {
    return R"({"key":")" + key + R"(","payload":"x","length":1})";
  };
  const auto chunked = [](const std::string& body) {
    return fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", body.size(), body);
  };
  // Read as its own request, this would be answered 200.
  const std::string smuggled =
      "GET /api/collections/notes/records HTTP/1.1\r\n" + host + auth + "\r\n";
  struct Case {
    std::string name;
    std::string bytes;
    int status;
    bool closes;
    std::optional<std::string> created;  // the key of the record it makes
    std::optional<int> next_status;      // of a request sent after it on the connection
  };
  const std::vector<Case> cases = {
      {"gzip alone", create + "Transfer-Encoding: gzip\r\n\r\n" + record("gzip") + smuggled, 400,
       true},
      {"xchunked", create + "Transfer-Encoding: xchunked\r\n\r\n" + record("x") + smuggled, 400,
       true},
      {"chunked, then gzip",
       create + "Transfer-Encoding: chunked, gzip\r\n\r\n" + record("cg") + smuggled, 400, true},
      {"gzip, then chunked",
       create + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked(record("gc")) + smuggled, 501,
       true},
      {"chunked twice",
       create + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked(record("cc")) + smuggled,
       400, true},
      {"HTTP/1.0 with chunked",
       "POST /api/collections/notes/records HTTP/1.0\r\n" + host + auth +
           "Transfer-Encoding: chunked\r\n\r\n" + chunked(record("old")) + smuggled,
       400, true},
      {"a length and chunked",
       create + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(record("lc")) +
           smuggled,
       400, true},
      {"bare LF in the chunk framing",
       create + "Transfer-Encoding: chunked\r\n\r\n" +
           fmt::format("{:x}\n{}\n0\n\n", record("lf").size(), record("lf")) + smuggled,
       400, true},
      {"bare LF after chunk data",
       create + "Transfer-Encoding: chunked\r\n\r\n" +
           fmt::format("{:x}\r\n{}\n0\r\n\r\n", record("lf2").size(), record("lf2")) + smuggled,
       400, true},
      {"chunks with an extension and a trailer",
       create + "Transfer-Encoding: chunked\r\n\r\n" +
           fmt::format("{:x};name=value\r\n{}\r\n0\r\nX-Trailer: t\r\n\r\n", record("ok").size(),
                       record("ok")) +
           smuggled,
       200, false, "ok", 200},
      {"absolute form, health",
       "GET http://127.0.0.1:" + port + "/api/health HTTP/1.1\r\n" + host + "\r\n", 200, false},
      {"absolute form with its own Host ignored",
       "GET http://127.0.0.1:" + port +
           "/api/collections/notes/records?perPage=1 HTTP/1.1\r\nHost: evil.example\r\n" + auth +
           "\r\n",
       200, false},
      {"absolute form without a path",
       "OPTIONS http://127.0.0.1:" + port + " HTTP/1.1\r\n" + host + "\r\n", 204, false},
      {"absolute form naming another host",
       "GET http://evil.example/api/health HTTP/1.1\r\n" + host + "\r\n", 403, false},
      {"absolute form with user information",
       "GET http://user:pass@127.0.0.1:" + port + "/api/health HTTP/1.1\r\n" + host + "\r\n", 400,
       true},
      {"absolute form of another scheme",
       "GET https://127.0.0.1:" + port + "/api/health HTTP/1.1\r\n" + host + "\r\n", 400, true},
      {"two Host fields", "GET /api/health HTTP/1.1\r\n" + host + host + "\r\n", 400, true},
      {"HTTP/1.1 without Host", "GET /api/health HTTP/1.1\r\n\r\n", 400, true},
      {"a Host that is no host", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1 x\r\n\r\n", 400,
       true},
      {"a Host with a port that is no number",
       "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:80x\r\n\r\n", 400, true},
      {"a Host naming another host", "GET /api/health HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403,
       false},
      {"the realtime stream", "GET /api/realtime HTTP/1.1\r\n" + host + "\r\n", 200, false},
  };
  const std::regex date(
      "\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
      "GMT\r\n");
  // The refused connections are kept and their ends awaited together, as
  // the server reads what each client still sends for a moment before it
  // closes.
  std::vector<std::unique_ptr<testing::RawConnection>> connections;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = all_records(server->port, token).size();
    connections.push_back(std::make_unique<testing::RawConnection>(server->port));
    auto& connection = *connections.back();
    ASSERT_TRUE(connection.send(c.bytes));
    EXPECT_EQ(connection.status(), c.status) << connection.answer();
    const std::string answer = connection.answer();
    EXPECT_TRUE(std::regex_search(answer, date)) << answer;
    if (c.status >= 400) {
      auto body = parse_json(answer.substr(answer.find("\r\n\r\n") + 4));
      EXPECT_TRUE(body && body->value("status", 0) == c.status && body->contains("message"))
          << answer;
    }
    if (c.next_status) {
      EXPECT_EQ(connection.status(), *c.next_status) << connection.answer();
    }
    EXPECT_EQ(all_records(server->port, token).size(), before + (c.created ? 1 : 0));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].closes) continue;
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(connections[i]->closed_within(ovex::test::kDeadline));
    // Nothing the refused body held was answered as a request of its own.
    EXPECT_EQ(connections[i]->status(std::chrono::seconds(0)), std::nullopt)
        << connections[i]->answer();
  }
  stop(*server, SIGTERM);
}

}  // namespace
}  // namespace ovex::db
