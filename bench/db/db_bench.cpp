// Records created and listed per second through ovex-db's HTTP API, against the
// same SQLite statements run in-process on the same schema in the same run;
// and the cost of one body of many keys against ten bodies of a tenth as many,
// which is near 1 when reading a body is linear in its size.
#include <sqlite3.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fmt/format.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "db/server.h"
#include "db/store.h"

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

// The list runs read 50 pages of 100, the first 5,000 rows in order, so 20,000 creates leave every
// page full.
constexpr int kCreates = 20000;
constexpr int kListRequests = 4000;
constexpr int kPerPage = 100;
constexpr int kClients = 4;
constexpr std::string_view kToken = "bench-token-0123456789abcdef";

// mkdtemp replaces the X characters inside pattern's own buffer and returns a pointer into it; the
// path is built from that pointer before pattern is destroyed.
std::filesystem::path temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ovex-db-bench-XXXXXX").string();
  return mkdtemp(pattern.data());
}

// These four fields must stay in step with the hand-written r_items table in main and with
// record_body, or the two sides would no longer store the same data. Title is required, which is
// why wide_body supplies one too.
ovex::Json definition() {
  return ovex::Json{{"name", "items"},
                    {"fields",
                     {{{"name", "title"}, {"type", "text"}, {"required", true}},
                      {{"name", "url"}, {"type", "text"}},
                      {{"name", "position"}, {"type", "number"}},
                      {{"name", "pinned"}, {"type", "bool"}}}},
                    {"indexes", {"CREATE INDEX idx_items_created ON items (created)"}}};
}

std::string record_body(int i) {
  return fmt::format(
      R"({{"title":"Record {}","url":"https://example.org/{}","position":{},"pinned":{}}})", i, i,
      i * 1.5, i % 2 == 0 ? "true" : "false");
}

// Runs `requests` requests spread over kClients keep-alive connections.
double http_rate(std::uint16_t port, int requests,
                 const std::function<http::request<http::string_body>(int)>& make,
                 std::atomic<long>& counted, const std::function<long(const std::string&)>& count) {
  // The clock covers starting the threads and connecting as well as the requests. The result
  // divides the whole of `counted` by this time, so a caller must pass a counter that starts at
  // zero.
  auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      net::io_context io;
      net::ip::tcp::socket socket(io);
      socket.connect({net::ip::make_address("127.0.0.1"), port});
      socket.set_option(net::ip::tcp::no_delay(true));
      // Kept across requests because a read may take in more bytes than one response needs; what
      // is left over belongs to the next read on this connection.
      boost::beast::flat_buffer buffer;
      // Each client strides by kClients from its own number, so client 1 sends requests 1, 5, 9
      // and so on. Together they cover every index once with no shared queue.
      for (int i = c; i < requests; i += kClients) {
        auto request = make(i);
        request.set(http::field::host, "127.0.0.1");
        request.set(http::field::authorization, kToken);
        request.keep_alive(true);
        // Has to come after the body is set, since it derives the content length from it.
        request.prepare_payload();
        http::write(socket, request);
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        // Any other status ends the whole process, so a rate is never computed from partly failed
        // requests.
        if (response.result_int() != 200) {
          fmt::print(stderr, "request failed: {} {}\n", response.result_int(), response.body());
          std::exit(1);
        }
        counted += count(response.body());
      }
    });
  }
  // All clients must be finished before the clock and the counter are read.
  for (auto& t : clients) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(counted.load()) / seconds;
}

// A record body with `keys` members beyond the collection's fields.
std::string wide_body(int keys) {
  // wide_body(2) gives {"title":"wide","k0":0,"k1":1}. The keys are all different, so none
  // replaces another.
  std::string body = R"({"title":"wide")";
  for (int i = 0; i < keys; ++i) body += fmt::format(R"(,"k{}":{})", i, i);
  return body + "}";
}

// Seconds to create one record from each body over one connection, the best
// of a few rounds.
double create_seconds(std::uint16_t port, const std::vector<std::string>& bodies) {
  // The connection is made before the first round's clock starts, so unlike in http_rate it is not
  // part of the figure.
  net::io_context io;
  net::ip::tcp::socket socket(io);
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  boost::beast::flat_buffer buffer;
  double best = 1e300;
  // Taking the fastest of three rounds drops those slowed by other work on the machine. Each round
  // creates its records anew, so the collection grows by three times the number of bodies.
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    for (const auto& body : bodies) {
      http::request<http::string_body> request{http::verb::post, "/api/collections/items/records",
                                               11};
      request.set(http::field::host, "127.0.0.1");
      request.set(http::field::authorization, kToken);
      request.set(http::field::content_type, "application/json");
      request.keep_alive(true);
      request.body() = body;
      request.prepare_payload();
      http::write(socket, request);
      http::response<http::string_body> response;
      http::read(socket, buffer, response);
      if (response.result_int() != 200) {
        fmt::print(stderr, "wide body refused: {} {}\n", response.result_int(), response.body());
        std::exit(1);
      }
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// Accepts the row and done codes too, so it serves for stepping as well as for opening and
// preparing. The message comes from the connection's latest error, so call it straight after the
// SQLite call it judges.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    fmt::print(stderr, "sqlite: {}\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

}  // namespace

int main() {
  auto server_dir = temp_dir();
  auto direct_dir = temp_dir();

  auto store = ovex::db::Store::open(server_dir);
  if (!store) return 1;
  // Port 0 lets the system pick a free port, so server.port() is what the clients must use. The
  // server works on the store by reference, so the store has to outlive it.
  ovex::db::Server server(
      **store,
      ovex::db::ServerOptions{"127.0.0.1", 0, ovex::db::AccessPolicy(std::string(kToken), {}), 4});
  if (!server.start()) return 1;
  if (!(*store)->create_collection(definition())) return 1;

  // In-process: the table and statements the server itself uses for this
  // collection, with the same journal settings.
  sqlite3* db = nullptr;
  check(sqlite3_open((direct_dir / "data.db").c_str(), &db), db);
  // The journal mode and synchronous level weigh on the result because the inserts below run
  // without a transaction, each committing by itself.
  for (const char* sql :
       {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
        "CREATE TABLE \"r_items\" (\"id\" TEXT PRIMARY KEY NOT NULL, \"created\" TEXT NOT NULL "
        "DEFAULT '', "
        "\"updated\" TEXT NOT NULL DEFAULT '', \"title\" TEXT NOT NULL DEFAULT '', \"url\" TEXT "
        "NOT NULL "
        "DEFAULT '', \"position\" REAL NOT NULL DEFAULT 0, \"pinned\" INTEGER NOT NULL DEFAULT 0)",
        "CREATE INDEX \"i:items:idx_items_created\" ON \"r_items\" (\"created\" ASC)"}) {
    check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
  }

  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(
            db,
            "INSERT INTO \"r_items\" (\"id\", \"created\", \"updated\", \"title\", \"url\", "
            "\"position\", \"pinned\") VALUES (?, ?, ?, ?, ?, ?, ?)",
            -1, &insert, nullptr),
        db);
  // Making the id, the date and the strings lies inside the timed loop, so the in-process rate
  // includes that work and not just the SQLite calls.
  auto start = Clock::now();
  for (int i = 0; i < kCreates; ++i) {
    std::string id = ovex::db::random_id();
    std::string now = ovex::db::format_db_date(ovex::now_utc());
    std::string title = fmt::format("Record {}", i);
    std::string url = fmt::format("https://example.org/{}", i);
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, now.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, now.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 5, url.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 6, i * 1.5);
    sqlite3_bind_int(insert, 7, i % 2 == 0);
    check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  double direct_create = kCreates / std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_finalize(insert);

  sqlite3_stmt* list = nullptr;
  check(sqlite3_prepare_v2(
            db,
            "SELECT \"id\", \"created\", \"updated\", \"title\", \"url\", \"position\", "
            "\"pinned\" FROM \"r_items\" ORDER BY \"created\" DESC, rowid DESC LIMIT ? OFFSET ?",
            -1, &list, nullptr),
        db);
  // Run once per page in the loop below: its cost goes into the listing time, though it adds
  // nothing to `listed`.
  sqlite3_stmt* count = nullptr;
  check(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM \"r_items\"", -1, &count, nullptr), db);
  long listed = 0;
  start = Clock::now();
  for (int r = 0; r < kListRequests; ++r) {
    sqlite3_bind_int(list, 1, kPerPage);
    // Pass 51 reads at offset 100, the second page; the HTTP run asks for page 2 at the same
    // index, so both sides walk the same 50 pages.
    sqlite3_bind_int(list, 2, (r % 50) * kPerPage);
    int rc = SQLITE_ROW;
    // The loop stops on anything but a row, and the check after it tells a normal end from an
    // error.
    while ((rc = sqlite3_step(list)) == SQLITE_ROW) {
      // Asking for text makes SQLite convert the numeric columns too, so all seven values are
      // really fetched.
      for (int c = 0; c < 7; ++c) (void)sqlite3_column_text(list, c);
      ++listed;
    }
    check(rc, db);
    sqlite3_reset(list);
    check(sqlite3_step(count), db);
    sqlite3_reset(count);
  }
  double direct_list = listed / std::chrono::duration<double>(Clock::now() - start).count();
  // Statements go before the connection, since sqlite3_close refuses to close while any are still
  // open.
  sqlite3_finalize(list);
  sqlite3_finalize(count);
  sqlite3_close(db);

  // Each accepted request counts as one record. This run must precede the list run, which reads
  // the records it leaves behind.
  std::atomic<long> created = 0;
  double http_create = http_rate(
      server.port(), kCreates,
      [](int i) {
        http::request<http::string_body> request{http::verb::post, "/api/collections/items/records",
                                                 11};
        request.set(http::field::content_type, "application/json");
        request.body() = record_body(i);
        return request;
      },
      created, [](const std::string&) { return 1L; });

  std::atomic<long> http_listed = 0;
  double http_list = http_rate(
      server.port(), kListRequests,
      [](int i) {
        return http::request<http::string_body>{
            http::verb::get,
            fmt::format("/api/collections/items/records?page={}&perPage={}&sort=-created",
                        i % 50 + 1, kPerPage),
            11};
      },
      http_listed,
      [](const std::string& body) {
        // Every listed record opens with its collection id; counting those
        // keeps the client's own cost out of the server's figure.
        long n = 0;
        // Searching again from one past the last hit keeps the same occurrence from being found
        // twice.
        for (auto at = body.find("\"collectionId\""); at != std::string::npos;
             at = body.find("\"collectionId\"", at + 1)) {
          ++n;
        }
        return n;
      });

  // Both sides send 100,000 keys in total. If cost grew with the square of the body size, one
  // large body would cost about ten times the ten small ones. It runs after listing, so its
  // records are not in the pages timed above.
  double one_wide = create_seconds(server.port(), {wide_body(100'000)});
  double ten_narrow =
      create_seconds(server.port(), std::vector<std::string>(10, wide_body(10'000)));

  // The server stops before its store is released, and the store is released before its directory
  // is deleted.
  server.stop();
  store->reset();
  std::filesystem::remove_all(server_dir);
  std::filesystem::remove_all(direct_dir);

  // The first two ratios divide rates, so higher is better; the last divides seconds, so lower is
  // better. Missing a goal does not change the exit code.
  fmt::print("create: {:.0f} records/s over HTTP, {:.0f} in-process, ratio {:.2f} (goal 0.30)\n",
             http_create, direct_create, http_create / direct_create);
  fmt::print("list:   {:.0f} records/s over HTTP, {:.0f} in-process, ratio {:.2f} (goal 0.50)\n",
             http_list, direct_list, http_list / direct_list);
  fmt::print(
      "keys:   one 100k-key body {:.3f} s, ten 10k-key bodies {:.3f} s, ratio {:.2f} "
      "(goal at most 3.00)\n",
      one_wide, ten_narrow, one_wide / ten_narrow);
  return 0;
}
