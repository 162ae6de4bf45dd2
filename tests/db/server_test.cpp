/*
 * Drives the database server over real loopback connections and checks the statuses, JSON bodies,
 * events and connection closings a client would see. The fixture opens a store in a temporary
 * directory and starts a server on it before each fixture test; tests that need other limits
 * restart the server on the same store. Ordinary requests go through the HTTP client, while
 * RawConnection and EventStream write to sockets by hand for partial, malformed or long-lived
 * exchanges. An event stream is opened without a token, hands out a client id in its first event,
 * and delivers changes only after an authorised POST has subscribed that id. Tests wait for an
 * observable result with a generous deadline instead of sleeping for a fixed time.
 */
#include "db/server.h"

#include <poll.h>

#include <fmt/format.h>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "core/http_client.h"
#include "support/eventually.h"
#include "test_support.h"

namespace ovex::db {
namespace {

using testing::card;
using testing::cards_definition;
using testing::RawConnection;
using testing::TempDir;

// Sent as the whole Authorization value by default; one test also shows that the same token is
// accepted behind a "Bearer " prefix.
constexpr std::string_view kToken = "test-token-0123456789abcdef";
// The one origin that default_options admits, so a request carrying a different Origin must be
// refused even with the right token.
constexpr std::string_view kOrigin = "ovex://localhost";

class ServerTest : public ::testing::Test {
 protected:
  // A fatal failure here, including one inside restart, makes the framework skip the test body, so
  // tests may use store and server without checking them.
  void SetUp() override {
    auto opened = Store::open(dir.path());
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
    restart([](ServerOptions&) {});
  }

  // Port 0 lets the system pick a free port, so test runs side by side do not collide. The port
  // actually bound is known only after start and is read from server->port().
  static ServerOptions default_options() {
    return ServerOptions{"127.0.0.1", 0, AccessPolicy(std::string(kToken), {std::string(kOrigin)}),
                         2};
  }

  // A new server on the same store, with options changed by `adjust`.
  template <class F>
  void restart(F adjust) {
    // The old server is destroyed before its successor is built. Assigning the new pointer alone
    // would construct the second server while the first was still running on the same store.
    server.reset();
    ServerOptions options = default_options();
    adjust(options);
    server = std::make_unique<Server>(*store, std::move(options));
    auto started = server->start();
    // An assertion in a helper returns from the helper only. A test that calls restart itself goes
    // on to its next line after a failure here.
    ASSERT_TRUE(started) << started.error();
  }

  // The port is read at each call because a restart may bind another one. Sockets opened before a
  // restart belong to the server that is gone.
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server->port()) + std::string(path);
  }

  // A token of nullopt leaves the Authorization header out altogether, while an empty string still
  // sends the header with no value; the 401 test relies on this difference. A body is sent as JSON
  // with its content type, and without one neither is added.
  HttpResponse send(std::string method, std::string_view path, std::optional<Json> body = {},
                    std::optional<std::string_view> token = kToken,
                    std::vector<std::pair<std::string, std::string>> headers = {},
                    std::chrono::seconds timeout = std::chrono::seconds(10)) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = url(path);
    request.headers = std::move(headers);
    if (token) request.headers.emplace_back("Authorization", std::string(*token));
    if (body) {
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = dump(*body);
    }
    request.timeout = timeout;
    auto response = HttpClient().perform(request);
    // The function returns a value, so a fatal assertion cannot be used here. A transport failure
    // is recorded and the caller gets a default response, whose status then normally fails the
    // caller's own check.
    EXPECT_TRUE(response) << (response ? "" : response.error());
    return response ? *response : HttpResponse{};
  }

  // The status is not checked. A body that does not parse becomes a null value, so a failed
  // request shows up in whatever the caller expects of the fields.
  Json send_json(std::string method, std::string_view path, std::optional<Json> body = {}) {
    auto response = send(std::move(method), path, std::move(body));
    auto parsed = parse_json(response.body);
    return parsed ? *parsed : Json();
  }

  // An authorised subscription of the cards, which claims the stream; answers the topic.
  std::string claim(const std::string& client_id) {
    // The topic is also the name under which the server sends the events, which is why callers
    // compare it with the first part of EventStream::next.
    std::string topic = "canvas_cards/*";
    EXPECT_EQ(
        send("POST", "/api/realtime", Json{{"clientId", client_id}, {"subscriptions", {topic}}})
            .status,
        204);
    return topic;
  }

  // Members are destroyed in reverse order: the server first, then the store it was given, and
  // last the directory the store was opened in. Reordering them would break that.
  TempDir dir;
  std::unique_ptr<Store> store;
  std::unique_ptr<Server> server;
};

// These two paths are the exceptions to the token rule that the next test applies to the rest.
TEST_F(ServerTest, HealthAndAdminPageNeedNoToken) {
  auto health = send("GET", "/api/health", {}, std::nullopt);
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(parse_json(health.body)->at("message"), "API is healthy.");
  auto admin = send("GET", "/_/", {}, std::nullopt);
  EXPECT_EQ(admin.status, 200);
  EXPECT_EQ(admin.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(admin.body.find("no admin interface"), std::string::npos);
}

// One record is created first, so that a refused read, change or deletion has a real target and a
// wrongly admitted one would leave a trace.
TEST_F(ServerTest, EveryOtherRequestWithoutTheTokenGets401AndChangesNothing) {
  ASSERT_EQ(send("POST", "/api/collections", cards_definition()).status, 200);
  Json created = send_json("POST", "/api/collections/canvas_cards/records", card("c1"));
  std::string record = "/api/collections/canvas_cards/records/" + created["id"].get<std::string>();
  struct Case {
    std::string method;
    std::string path;
    std::optional<Json> body;
  };
  // The last path does not exist and must still answer 401 instead of 404: a caller without the
  // token does not learn which paths there are. Opening the event stream with GET is absent
  // because it needs no token.
  std::vector<Case> cases = {
      {"GET", "/api/collections", {}},
      {"POST", "/api/collections", Json{{"name", "other"}}},
      {"GET", "/api/collections/canvas_cards", {}},
      {"DELETE", "/api/collections/canvas_cards", {}},
      {"GET", "/api/collections/canvas_cards/records", {}},
      {"POST", "/api/collections/canvas_cards/records", card("c2")},
      {"GET", record, {}},
      {"PATCH", record, Json{{"title", "x"}}},
      {"DELETE", record, {}},
      {"POST", "/api/realtime", Json{{"clientId", "x"}, {"subscriptions", {"canvas_cards/*"}}}},
      {"GET", "/api/nothing-here", {}},
  };
  // Four variants: no header, a wrong value, the right token without its first character, and an
  // empty value. The shortened one would pass a check that only looked for a matching tail. With
  // eleven requests each, 44 refusals are expected.
  for (std::optional<std::string_view> token :
       {std::optional<std::string_view>(), std::optional<std::string_view>("wrong"),
        std::optional<std::string_view>(std::string_view(kToken).substr(1)),
        std::optional<std::string_view>("")}) {
    for (const auto& c : cases) {
      auto response = send(c.method, c.path, c.body, token);
      EXPECT_EQ(response.status, 401) << c.method << " " << c.path;
      auto body = parse_json(response.body);
      ASSERT_TRUE(body);
      EXPECT_EQ(body->at("status"), 401);
    }
  }
  auto list = send_json("GET", "/api/collections/canvas_cards/records");
  // A total of 1 shows that neither the creation of c2 nor a deletion went through, and the empty
  // title in the next check shows that the PATCH did not either.
  EXPECT_EQ(list["totalItems"], 1);
  EXPECT_EQ(list["items"][0]["title"], "");
  // The argument is a view of a temporary string. That string lives until the end of the
  // statement, and send copies it into the header before then.
  auto bearer = send("GET", "/api/collections", {}, "Bearer " + std::string(kToken));
  EXPECT_EQ(bearer.status, 200);
}

// Browsers send a preflight without credentials, so it has to be answered without a token. The
// collection x in the path does not exist, which shows that the answer does not depend on the
// target.
TEST_F(ServerTest, CorsAdmitsOnlyTheApplicationOrigin) {
  std::vector<std::pair<std::string, std::string>> preflight = {
      {"Origin", std::string(kOrigin)},
      {"Access-Control-Request-Method", "PATCH"},
      {"Access-Control-Request-Headers", "authorization, content-type"}};
  auto allowed = send("OPTIONS", "/api/collections/x/records/y", {}, std::nullopt, preflight);
  EXPECT_EQ(allowed.status, 204);
  EXPECT_EQ(allowed.header("access-control-allow-origin"), std::string(kOrigin));
  EXPECT_NE(allowed.header("access-control-allow-headers")->find("Authorization"),
            std::string::npos);
  EXPECT_NE(allowed.header("access-control-allow-methods")->find("PATCH"), std::string::npos);

  // Only the origin changes from the request that was just allowed, so the 403 and the missing
  // allow-origin header can be put down to it alone.
  preflight[0].second = "https://evil.example";
  auto refused = send("OPTIONS", "/api/collections/x/records/y", {}, std::nullopt, preflight);
  EXPECT_EQ(refused.status, 403);
  EXPECT_FALSE(refused.header("access-control-allow-origin"));

  // Even with the token, a page of another origin is turned away.
  auto foreign = send("GET", "/api/collections", {}, kToken, {{"Origin", "https://evil.example"}});
  EXPECT_EQ(foreign.status, 403);
  auto own = send("GET", "/api/collections", {}, kToken, {{"Origin", std::string(kOrigin)}});
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(own.header("access-control-allow-origin"), std::string(kOrigin));
}

TEST_F(ServerTest, HostHeaderMustNameLoopback) {
  // The last name begins with the loopback address and would get past a check that compared only
  // the start of the header.
  for (std::string host : {"evil.example", "evil.example:8090", "127.0.0.1.evil.example"}) {
    auto response = send("GET", "/api/collections", {}, kToken, {{"Host", host}});
    EXPECT_EQ(response.status, 403) << host;
  }
  // The port in the header is not the one the system chose for this server, barring coincidence:
  // the check is on the host name, not on the port.
  auto response = send("GET", "/api/collections", {}, kToken, {{"Host", "localhost:8090"}});
  EXPECT_EQ(response.status, 200);
}

TEST_F(ServerTest, ErrorsAreJsonWithStatusMessageAndData) {
  ASSERT_EQ(send("POST", "/api/collections", cards_definition()).status, 200);
  // Posting the same definition twice is a validation error. It is reported under the field at
  // fault, here "name", with a code that clients can test for.
  auto again = send("POST", "/api/collections", cards_definition());
  EXPECT_EQ(again.status, 400);
  auto body = parse_json(again.body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->at("status"), 400);
  EXPECT_TRUE(body->at("message").is_string());
  EXPECT_EQ(body->at("data")["name"]["code"], "validation_collection_name_exists");

  EXPECT_EQ(send("GET", "/api/collections/nope/records").status, 404);
  EXPECT_EQ(send("POST", "/api/collections/canvas_cards/records", {}, kToken,
                 {{"Content-Type", "application/json"}})
                .status,
            400);  // required fields missing
  // These bodies are not what a Json value would produce, so the request is built by hand instead
  // of through send.
  HttpRequest broken;
  broken.method = "POST";
  broken.url = url("/api/collections/canvas_cards/records");
  broken.headers = {{"Authorization", std::string(kToken)}, {"Content-Type", "application/json"}};
  // The object ends before its value does, so the parser runs out of input.
  broken.body = "{\"card_id\": ";
  EXPECT_EQ(HttpClient().perform(broken)->status, 400);
  // A hundred arrays nested in one another are well-formed JSON, so this refusal is not one of
  // syntax, unlike the one before.
  broken.body = std::string(100, '[') + std::string(100, ']');
  EXPECT_EQ(HttpClient().perform(broken)->status, 400);
  EXPECT_EQ(send("PUT", "/api/collections/canvas_cards/records").status, 405);
}

TEST_F(ServerTest, ListsWithQueryParametersAsTheClientEncodesThem) {
  ASSERT_EQ(send("POST", "/api/collections", cards_definition()).status, 200);
  // Each id holds a character with a meaning of its own in a filter string or a query: a quote, a
  // space, a plus sign, and an ampersand with an equals sign.
  for (std::string id : {"a'b", "a b", "a+b", "a&b=c"}) {
    ASSERT_EQ(send("POST", "/api/collections/canvas_cards/records", card(id)).status, 200);
  }
  // encodeURIComponent of: card_id="a+b" || card_id="a&b=c"
  auto list = send_json("GET",
                        "/api/collections/canvas_cards/records?page=1&perPage=10&sort=-created"
                        "&filter=card_id%3D%22a%2Bb%22%20%7C%7C%20card_id%3D%22a%26b%3Dc%22");
  // The filter arrives whole only if the query is split at & and = before the escapes are decoded.
  // Otherwise %26 would end the filter inside "a&b=c". The %2B must likewise become a plus sign
  // and not a space.
  ASSERT_EQ(list["items"].size(), 2u);
  // Sorting by -created puts the newest first, and "a&b=c" was posted after "a+b".
  EXPECT_EQ(list["items"][0]["card_id"], "a&b=c");
  EXPECT_EQ(list["items"][1]["card_id"], "a+b");
  auto skip = send_json("GET", "/api/collections/canvas_cards/records?skipTotal=1&perPage=2");
  // With skipTotal the total is reported as -1, not as 0 or as the number of items on the page.
  // Four records exist, and perPage=2 still limits the page to two.
  EXPECT_EQ(skip["totalItems"], -1);
  EXPECT_EQ(skip["items"].size(), 2u);
  // ZZ is not a pair of hexadecimal digits, so the query cannot be decoded and is refused instead
  // of being taken literally.
  EXPECT_EQ(send("GET", "/api/collections/canvas_cards/records?filter=%ZZ").status, 400);
}

// A bare event-stream client on a socket of its own.
class EventStream {
 public:
  // Connects, sends the request without a token, and reads the response head, so status_line is
  // ready on return. A refusal such as 403 does not throw; the caller sees it in the status line.
  explicit EventStream(std::uint16_t port, std::string origin = {}) : socket_(io_) {
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
    socket_.connect(endpoint);
    std::string request =
        "GET /api/realtime HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
    if (!origin.empty()) request += "Origin: " + origin + "\r\n";
    request += "\r\n";
    boost::asio::write(socket_, boost::asio::buffer(request));
    // A read may bring in more than the head, such as the first event. The surplus stays in
    // buffer_, which is a member so that next can go on from there.
    read_until("\r\n\r\n");
    std::istream in(&buffer_);
    std::getline(in, status_line_);
    std::string line;
    // getline cuts at the line feed only, so the empty line that ends the head still holds its
    // carriage return. Reading through the stream takes these lines out of buffer_.
    while (std::getline(in, line) && line != "\r") {
    }
  }

  const std::string& status_line() const { return status_line_; }

  // The next event as (name, data); comments are skipped.
  std::pair<std::string, std::string> next() {
    while (true) {
      // A whole block must be buffered before it is split into lines. With half an event, getline
      // would return the cut-off line as if it were complete.
      read_until("\n\n");
      std::istream in(&buffer_);
      std::string line, event, data, id;
      while (std::getline(in, line) && !line.empty()) {
        if (line.starts_with("event:")) event = line.substr(6);
        if (line.starts_with("data:")) data = line.substr(5);
        if (line.starts_with("id:")) last_id_ = line.substr(3);
      }
      // A block without an event name, such as a keep-alive comment, is used up and the loop waits
      // for the next one.
      if (!event.empty()) return {event, data};
    }
  }
  const std::string& last_id() const { return last_id_; }

  // Reads on until the server closes the stream; false when it is still open
  // at the deadline.
  bool closed_within(std::chrono::seconds deadline) {
    // Whatever arrives meanwhile is thrown away, so events cannot be read with next after this
    // call. The deadline is fixed once, so a stream that keeps sending cannot prolong the wait.
    auto until = std::chrono::steady_clock::now() + deadline;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{socket_.native_handle(), POLLIN, 0};
      // A timeout and an interrupted call both go back to the top, where the time left decides.
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      boost::system::error_code error;
      // Closing makes the socket readable, so the read returns at once with an error, and both an
      // orderly end and a reset count as closed. The bytes read are never committed, so they do
      // not pile up in the buffer.
      socket_.read_some(buffer_.prepare(4096), error);
      if (error) return true;
      buffer_.consume(buffer_.size());
    }
  }

 private:
  // Reads until the buffer holds the delimiter; throws when the deadline comes first.
  void read_until(std::string_view delimiter) {
    const auto until = std::chrono::steady_clock::now() + ovex::test::kDeadline;
    // Searches the whole buffer each time, so a delimiter whose two halves arrive in separate
    // reads is found as well.
    auto held = [&] {
      auto data = buffer_.data();
      return std::string_view(static_cast<const char*>(data.data()), data.size()).find(delimiter) !=
             std::string_view::npos;
    };
    // The buffer is checked before the socket is polled. An event that came in with an earlier
    // read would otherwise be waited for although nothing more is due.
    while (!held()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd fd{socket_.native_handle(), POLLIN, 0};
      // The time left is tested before the call because poll takes a negative timeout to mean
      // waiting without end.
      if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
        throw std::runtime_error("timed out waiting for the event stream to send more");
      // Throws boost::system::system_error when the server has closed the connection, which tells
      // that case apart from the runtime_error of a missed deadline.
      buffer_.commit(socket_.read_some(buffer_.prepare(4096)));
    }
  }

  // Must be declared before socket_, which is constructed from it and has to be destroyed first.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::streambuf buffer_;
  std::string status_line_;
  std::string last_id_;
};

TEST_F(ServerTest, RealtimeSubscribersSeeCreateUpdateAndDeleteOfTheirCollection) {
  ASSERT_EQ(send("POST", "/api/collections", cards_definition()).status, 200);
  Json other = cards_definition();
  other["name"] = "other_cards";
  other["indexes"] = Json::array();
  ASSERT_EQ(send("POST", "/api/collections", other).status, 200);

  EventStream stream(server->port(), std::string(kOrigin));
  EXPECT_NE(stream.status_line().find("200"), std::string::npos);
  // The first event names the client. Its id appears both in the JSON data and in the event's id
  // line, and it is needed for the subscription.
  auto [connect_event, connect_data] = stream.next();
  ASSERT_EQ(connect_event, "PB_CONNECT");
  std::string client_id = parse_json(connect_data)->at("clientId");
  EXPECT_EQ(stream.last_id(), client_id);

  // The options decode to {"query":{}}. The server must use the topic exactly as subscribed,
  // options and escapes included, as the name of each event.
  std::string topic = "canvas_cards/*?options=%7B%22query%22%3A%7B%7D%7D";
  ASSERT_EQ(send("POST", "/api/realtime", Json{{"clientId", client_id}, {"subscriptions", {topic}}})
                .status,
            204);
  // A change elsewhere comes first and must not reach this subscriber.
  ASSERT_EQ(send("POST", "/api/collections/other_cards/records", card("elsewhere")).status, 200);
  Json created = send_json("POST", "/api/collections/canvas_cards/records", card("c1"));
  std::string id = created["id"];
  ASSERT_EQ(
      send("PATCH", "/api/collections/canvas_cards/records/" + id, Json{{"title", "T"}}).status,
      200);
  ASSERT_EQ(send("DELETE", "/api/collections/canvas_cards/records/" + id).status, 204);

  // All changes were made before the first event is read, so the events have to be kept and
  // delivered in order. The record in the other collection was written first and would turn up
  // here as a wrong first event.
  for (std::string action : {"create", "update", "delete"}) {
    auto [event, data] = stream.next();
    EXPECT_EQ(event, topic);
    auto message = parse_json(data);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->at("action"), action);
    EXPECT_EQ(message->at("record")["id"], id);
    EXPECT_EQ(message->at("record")["card_id"], "c1");
    // The deletion carries the record as it last was, so the title set by the PATCH is expected
    // there too.
    if (action != "create") {
      EXPECT_EQ(message->at("record")["title"], "T");
    }
  }
}

TEST_F(ServerTest, RealtimeClientWithoutTheTokenReceivesNothing) {
  ASSERT_EQ(send("POST", "/api/collections", cards_definition()).status, 200);
  // Proves an absence without waiting for a timeout: an event from this second collection, written
  // after the secret record, marks the point by which a leaked event would have arrived.
  Json marker = cards_definition();
  marker["name"] = "marker";
  marker["indexes"] = Json::array();
  ASSERT_EQ(send("POST", "/api/collections", marker).status, 200);

  EventStream stream(server->port());
  auto [connect_event, connect_data] = stream.next();
  std::string client_id = parse_json(connect_data)->at("clientId");
  // The client id is valid and only the token is missing, so knowing the id of an open stream is
  // not enough to subscribe it.
  auto refused =
      send("POST", "/api/realtime",
           Json{{"clientId", client_id}, {"subscriptions", {"canvas_cards/*"}}}, std::nullopt);
  EXPECT_EQ(refused.status, 401);
  ASSERT_EQ(send("POST", "/api/collections/canvas_cards/records", card("secret")).status, 200);

  // Only now does the client subscribe properly, to another collection; the
  // first event it sees must be that one, since events arrive in commit order.
  ASSERT_EQ(
      send("POST", "/api/realtime", Json{{"clientId", client_id}, {"subscriptions", {"marker/*"}}})
          .status,
      204);
  ASSERT_EQ(send("POST", "/api/collections/marker/records", card("m")).status, 200);
  auto [event, data] = stream.next();
  EXPECT_EQ(event, "marker/*");
  EXPECT_EQ(data.find("secret"), std::string::npos);
}

TEST_F(ServerTest, RealtimeRefusesForeignOriginsAndUnknownClients) {
  EventStream foreign(server->port(), "https://evil.example");
  EXPECT_NE(foreign.status_line().find("403"), std::string::npos);
  // The token is right here; the 404 is for a client id that no open stream has.
  auto unknown = send("POST", "/api/realtime",
                      Json{{"clientId", "nobody"}, {"subscriptions", {"canvas_cards/*"}}});
  EXPECT_EQ(unknown.status, 404);
  EventStream stream(server->port());
  std::string client_id = parse_json(stream.next().second)->at("clientId");
  // The topic is sent back as the name in an event line, so a line feed inside it would let the
  // subscriber's text start a line of its own in the stream.
  auto bad = send("POST", "/api/realtime",
                  Json{{"clientId", client_id}, {"subscriptions", {"a/*\nevent:x"}}});
  EXPECT_EQ(bad.status, 400);
  // Stopping with a stream still open tears it down cleanly.
  server.reset();
  // The exact exception type matters: system_error means the connection was closed, while a stream
  // left hanging would end in read_until's runtime_error and fail this check.
  EXPECT_THROW(stream.next(), boost::system::system_error);
}

// Long enough for a loaded machine; only a server that never acts reaches it.
constexpr auto kDeadline = std::chrono::seconds(60);

TEST_F(ServerTest, DatesOfEveryFourDigitYearAreStoredAsSentOrRefused) {
  ASSERT_EQ(send("POST", "/api/collections", cards_definition()).status, 200);
  struct Case {
    std::string sent;
    std::string stored;  // empty: refused
  };
  // 14:30 at +02:30 is 12:00 UTC. The 1677 and 2262 dates lie just outside what a signed 64-bit
  // count of nanoseconds since 1970 can hold. The .9999 is cut to .999, since rounding up would
  // reach year 10000. The two refused dates leave the four-digit years once moved to UTC: 23:00 at
  // -02:00 is 01:00 on the first day of 10000, and the other falls a minute before year 0.
  const std::vector<Case> cases = {
      {"0001-01-01", "0001-01-01 00:00:00.000Z"},
      {"1000-01-01", "1000-01-01 00:00:00.000Z"},
      {"1677-09-21 00:12:43.145Z", "1677-09-21 00:12:43.145Z"},
      {"2024-05-01T14:30:00+02:30", "2024-05-01 12:00:00.000Z"},
      {"2262-04-12T00:00:00Z", "2262-04-12 00:00:00.000Z"},
      {"9999-12-31", "9999-12-31 00:00:00.000Z"},
      {"9999-12-31T23:59:59.9999+00:00", "9999-12-31 23:59:59.999Z"},
      {"9999-12-31T23:00:00-02:00", ""},
      {"0000-01-01T00:00:00+00:01", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The number counts refused cases too, so d0 to d8 match the positions in the table, and the
    // queries below rely on that.
    Json record = card("d" + std::to_string(n++));
    record["opened_at"] = c.sent;
    auto response = send("POST", "/api/collections/canvas_cards/records", record);
    auto body = parse_json(response.body);
    ASSERT_TRUE(body) << c.sent;
    if (c.stored.empty()) {
      EXPECT_EQ(response.status, 400) << c.sent;
      EXPECT_EQ(body->at("data")["opened_at"]["code"], "validation_invalid_date") << c.sent;
      continue;
    }
    ASSERT_EQ(response.status, 200) << c.sent << ": " << response.body;
    EXPECT_EQ(body->at("opened_at"), c.stored) << c.sent;
    // Read back separately, so that the stored value is checked and not only the answer to the
    // POST.
    auto read = send_json(
        "GET", "/api/collections/canvas_cards/records/" + body->at("id").get<std::string>());
    EXPECT_EQ(read["opened_at"], c.stored) << c.sent;
  }
  // opened_at<"1678-01-01" && opened_at!=""
  auto early = send_json(
      "GET",
      "/api/collections/canvas_cards/records?sort=opened_at&filter=opened_at%3C%221678-01-01%22"
      "%20%26%26%20opened_at%21%3D%22%22");
  // Just the years 1, 1000 and 1677 lie before 1678, and they come back oldest first. The second
  // condition keeps out records with no date, which hold an empty string.
  ASSERT_EQ(early["items"].size(), 3u) << early.dump();
  EXPECT_EQ(early["items"][0]["card_id"], "d0");
  EXPECT_EQ(early["items"][1]["card_id"], "d1");
  EXPECT_EQ(early["items"][2]["card_id"], "d2");
  // opened_at="1000-01-01"
  auto exact =
      send_json("GET", "/api/collections/canvas_cards/records?filter=opened_at%3D%221000-01-01%22");
  // The filter gives the short form while the record holds "1000-01-01 00:00:00.000Z", so a match
  // shows that the two are not compared as raw text.
  ASSERT_EQ(exact["items"].size(), 1u);
  EXPECT_EQ(exact["items"][0]["card_id"], "d1");
}

TEST_F(ServerTest, SortsOfTooManyFieldsAreRefusedWith400) {
  ASSERT_EQ(send("POST", "/api/collections", cards_definition()).status, 200);
  ASSERT_EQ(send("POST", "/api/collections/canvas_cards/records", card("c1")).status, 200);
  // Alternates two fields and leaves a comma at the end: three terms give "title,-created,title,".
  // That trailing comma must not count as a term, or the case of 64 would be refused.
  auto sort_of = [](std::size_t terms) {
    std::string sort;
    for (std::size_t i = 0; i < terms; ++i) sort += i % 2 ? "-created," : "title,";
    return sort;
  };
  struct Case {
    std::size_t terms;
    int status;
  };
  // 64 and 65 stand on either side of the limit. The largest sort is 2500 times 6 plus 2500 times
  // 9, or 37500 characters, still under the 64 KB head limit, so the answer is 400 and not 414.
  for (auto [terms, status] :
       {Case{1, 200}, Case{64, 200}, Case{65, 400}, Case{2000, 400}, Case{5000, 400}}) {
    auto response = send("GET", "/api/collections/canvas_cards/records?sort=" + sort_of(terms));
    EXPECT_EQ(response.status, status) << terms;
    if (status != 400) continue;
    auto body = parse_json(response.body);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->at("data")["sort"]["code"], "validation_invalid_sort") << terms;
  }
}

TEST_F(ServerTest, BodiesWithHundredsOfThousandsOfKeysAreReadWhole) {
  ASSERT_EQ(send("POST", "/api/collections", cards_definition()).status, 200);
  // The library's own reader needs minutes for this many keys in one object.
  std::string body = R"({"card_id":"big","url":"u","position_x":1,"position_y":2,"z_index":3,)"
                     R"("metadata":{"z":1,"a":2,"m":3,"a":4})";
  // The extra keys go into the record object itself and name no field of the collection, yet the
  // request must succeed. They bring the body to about 8 MB, well below the size refused with 413.
  for (int i = 0; i < 500'000; ++i) body += fmt::format(",\"k{}\":{}", i, i);
  body += "}";
  HttpRequest request;
  request.method = "POST";
  request.url = url("/api/collections/canvas_cards/records");
  request.headers = {{"Authorization", std::string(kToken)}, {"Content-Type", "application/json"}};
  request.body = std::move(body);
  // Longer than the 10 seconds send allows by default, to leave a loaded machine time for the
  // upload and the parsing.
  request.timeout = kDeadline;
  auto response = HttpClient().perform(request);
  ASSERT_TRUE(response) << response.error();
  ASSERT_EQ(response->status, 200) << response->body;
  // Members keep the order they were sent in; a repeated key keeps its first
  // place and takes its last value.
  EXPECT_EQ(dump(parse_json(response->body)->at("metadata")), R"({"z":1,"a":4,"m":3})");
}

TEST_F(ServerTest, EventStreamsNoSubscriptionClaimsAreClosed) {
  restart([](ServerOptions& o) { o.claim_timeout = std::chrono::seconds(1); });
  ASSERT_EQ(send("POST", "/api/collections", cards_definition()).status, 200);
  EventStream claimed(server->port());
  // The claim has to arrive within the one second set above, so it is made straight after the
  // stream opens.
  std::string topic = claim(parse_json(claimed.next().second)->at("clientId"));
  EventStream unclaimed(server->port());
  ASSERT_EQ(unclaimed.next().first, "PB_CONNECT");
  EXPECT_TRUE(unclaimed.closed_within(kDeadline));
  // The claimed stream, opened before, is past its claim time too and still served.
  ASSERT_EQ(send("POST", "/api/collections/canvas_cards/records", card("c1")).status, 200);
  EXPECT_EQ(claimed.next().first, topic);
}

TEST_F(ServerTest, EventStreamsAreCappedAndUnclaimedOnesMakeRoom) {
  restart([](ServerOptions& o) { o.max_streams = 2; });
  EventStream first(server->port());
  claim(parse_json(first.next().second)->at("clientId"));
  // Fills the second and last slot without claiming it, which makes this the stream that has to
  // give way to the next one.
  EventStream unclaimed(server->port());
  ASSERT_EQ(unclaimed.next().first, "PB_CONNECT");
  EventStream second(server->port());
  ASSERT_NE(second.status_line().find("200"), std::string::npos);
  EXPECT_TRUE(unclaimed.closed_within(kDeadline));
  // With this claim both slots are held by subscribed streams, so nothing can be pushed out and
  // the next stream gets 503.
  claim(parse_json(second.next().second)->at("clientId"));
  EventStream refused(server->port());
  EXPECT_NE(refused.status_line().find("503"), std::string::npos) << refused.status_line();
  EXPECT_TRUE(refused.closed_within(kDeadline));
}

TEST_F(ServerTest, EventStreamsWithoutEventsTimeOut) {
  restart([](ServerOptions& o) { o.stream_idle_timeout = std::chrono::seconds(1); });
  EventStream stream(server->port());
  // The claim rules out the claim timeout as the reason for the closing. No record is changed
  // afterwards, so the stream stays without events until the idle limit ends it.
  claim(parse_json(stream.next().second)->at("clientId"));
  EXPECT_TRUE(stream.closed_within(kDeadline));
}

// An answered health check on a connection that stays open for the next.
void answered_health_check(RawConnection& connection) {
  // HTTP/1.1 keeps a connection open unless told otherwise, so after the answer the server is
  // waiting on it for another request.
  ASSERT_TRUE(connection.send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_EQ(connection.status(), 200);
}

TEST_F(ServerTest, AtTheCapTheConnectionWaitingLongestForARequestMakesRoom) {
  restart([](ServerOptions& o) {
    o.max_connections = 3;
    // Long enough that the unclaimed streams opened further down are not closed for lack of a
    // claim while the test counts slots.
    o.claim_timeout = std::chrono::minutes(10);
  });
  std::vector<std::unique_ptr<RawConnection>> waiting;
  // Each check is answered before the next connection is opened, so waiting[0] is the one that has
  // waited longest.
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::make_unique<RawConnection>(server->port()));
    answered_health_check(*waiting.back());
  }
  // Every slot is held by a connection that sends nothing; a fourth is served
  // all the same, in the place of the first, and the other two stay served.
  RawConnection newcomer(server->port());
  answered_health_check(newcomer);
  EXPECT_TRUE(waiting[0]->closed_within(kDeadline));
  answered_health_check(*waiting[1]);
  answered_health_check(*waiting[2]);

  // Event streams are being served, not waiting: with all three slots taken
  // by them, a newcomer is closed unserved until one of them ends.
  std::vector<std::unique_ptr<EventStream>> streams;
  // The slots are held by newcomer and the two remaining connections, all waiting for a request,
  // so each stream takes the place of one of them. After the third, no waiting connection is left
  // to push out.
  for (int i = 0; i < 3; ++i) {
    streams.push_back(std::make_unique<EventStream>(server->port()));
    ASSERT_EQ(streams.back()->next().first, "PB_CONNECT");
  }
  RawConnection refused(server->port());
  // The result is ignored because the server may have closed the connection before the request is
  // written. What counts is that no status comes back.
  refused.send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(refused.status(), std::nullopt);
  // A stream whose client has gone gives its slot back at once, well before
  // the 30-s ping would find the client gone.
  streams.pop_back();
  EXPECT_TRUE(ovex::test::eventually([&] { return server->hub().client_count() == 2; },
                                     std::chrono::seconds(25)));
  // Each attempt uses a fresh connection, since one that was turned away is closed and cannot be
  // used again. Retrying allows for the slot becoming free a little later than the client count
  // drops.
  EXPECT_TRUE(ovex::test::eventually([&] {
    RawConnection again(server->port());
    again.send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return again.status() == 200;
  }));
}

// Heads and bodies that do not arrive in time: the server gives each up and
// closes its connection, whatever the client does meanwhile.
TEST_F(ServerTest, HeadsAndBodiesThatTakeTooLongAreGivenUp) {
  restart([](ServerOptions& o) {
    o.head_timeout = std::chrono::seconds(1);
    o.body_timeout = std::chrono::seconds(1);
  });
  ASSERT_EQ(send("POST", "/api/collections", cards_definition()).status, 200);
  // Promises 100000 bytes, far more than the trickling case can send within the deadline, so the
  // body never completes.
  const std::string authorised_head = fmt::format(
      "POST /api/collections/canvas_cards/records HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Authorization: {}\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n",
      kToken);
  struct Case {
    std::string name;
    std::string sent;
    // Shows that the time limit covers the whole head or body: a timer restarted by each byte
    // would never run out here.
    bool trickles = false;  // then a byte every 100 ms, for ever
    bool answered_first = false;
  };
  std::vector<Case> cases = {
      {"nothing sent", ""},
      {"part of a request line", "GET /api/hea"},
      {"a head without its end", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
      {"a head a byte at a time", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ", true},
      {"nothing after an answer", "", false, true},
      {"part of a body", authorised_head + "{\"card_id\":"},
      {"a body a byte at a time", authorised_head + "{\"card_id\":\"", true},
  };
  std::vector<std::unique_ptr<RawConnection>> connections;
  for (const auto& c : cases) {
    connections.push_back(std::make_unique<RawConnection>(server->port()));
    // Once a request has been answered, silence on the same connection must be given up just like
    // silence on a new one.
    if (c.answered_first) answered_health_check(*connections.back());
    ASSERT_TRUE(connections.back()->send(c.sent)) << c.name;
  }
  auto until = std::chrono::steady_clock::now() + kDeadline;
  std::vector<bool> closed(cases.size(), false);
  while (std::chrono::steady_clock::now() < until &&
         std::find(closed.begin(), closed.end(), false) != closed.end()) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (closed[i]) continue;
      // The wait is shared out: with seven cases each gets 100 / 7 = 14 ms, so a full round takes
      // about 100 ms, which sets the pace of the trickle. Rounds get shorter as connections close.
      closed[i] = connections[i]->closed_within(std::chrono::milliseconds(100 / cases.size()));
      // The result is ignored because the server may close the connection between the check and
      // this byte; the next round will then notice.
      if (!closed[i] && cases[i].trickles) connections[i]->send("a");
    }
  }
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_TRUE(closed[i]) << cases[i].name;
}

// A request that will not be served is answered as soon as its head is in:
// the server neither waits for nor keeps the body of a caller it refuses.
TEST_F(ServerTest, RefusalsComeBeforeTheBody) {
  struct Case {
    std::string name;
    std::string fields;
    int status;
  };
  std::vector<Case> cases = {
      {"no token", "Host: 127.0.0.1\r\n", 401},
      {"wrong token", "Host: 127.0.0.1\r\nAuthorization: wrong\r\n", 401},
      {"foreign host", fmt::format("Host: evil.example\r\nAuthorization: {}\r\n", kToken), 403},
      {"foreign origin",
       fmt::format("Host: 127.0.0.1\r\nOrigin: https://evil.example\r\nAuthorization: {}\r\n",
                   kToken),
       403},
  };
  std::vector<std::unique_ptr<RawConnection>> connections;
  for (const auto& c : cases) {
    connections.push_back(std::make_unique<RawConnection>(server->port()));
    // Announces 30 MB, below the size that is itself refused, and sends only its first 8 bytes. A
    // server that waited for the rest before checking the caller would not answer in time with the
    // expected status.
    ASSERT_TRUE(connections.back()->send("POST /api/collections HTTP/1.1\r\n" + c.fields +
                                         "Content-Length: 30000000\r\n\r\n{\"name\":"));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(connections[i]->status(), cases[i].status) << cases[i].name;
    EXPECT_TRUE(connections[i]->closed_within(kDeadline)) << cases[i].name;
  }
}

TEST_F(ServerTest, HeadsThatCannotBeServedAreAnsweredWithTheirFault) {
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::string token = fmt::format("Authorization: {}\r\n", kToken);
  std::string many_fields;
  // No field is longer than 20 bytes, but together they come to about 98 KB, so they are refused
  // for their sum or number and not for the size of one.
  for (int i = 0; i < 5000; ++i) many_fields += fmt::format("X-Field-{}: {}\r\n", i, i);
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  // An overlong target gives 414 and overlong fields give 431, although both overrun the head. The
  // three cases that post to /api/collections carry the token, since without it the answer would
  // be 401 before the fault in question was reached.
  std::vector<Case> cases = {
      {"100 KB target",
       "GET /api/health?" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
      {"target just over the head limit",
       "GET /" + std::string(64 * 1024, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
      {"one 100 KB field",
       "GET /api/health HTTP/1.1\r\n" + host + "X-Big: " + std::string(100 * 1024, 'b') +
           "\r\n\r\n",
       431},
      {"5000 fields", "GET /api/health HTTP/1.1\r\n" + host + many_fields + "\r\n", 431},
      {"no request line", "GARBAGE\r\n\r\n", 400},
      {"two lengths",
       "POST /api/collections HTTP/1.1\r\n" + host + token +
           "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       400},
      {"broken chunk size",
       "POST /api/collections HTTP/1.1\r\n" + host + token +
           "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
       400},
      {"declared body over 32 MB",
       "POST /api/collections HTTP/1.1\r\n" + host + token + "Content-Length: 40000000\r\n\r\n",
       413},
  };
  for (const auto& c : cases) {
    RawConnection connection(server->port());
    ASSERT_TRUE(connection.send(c.request)) << c.name;
    EXPECT_EQ(connection.status(), c.status) << c.name;
    const std::string& answer = connection.answer();
    auto body_at = answer.find("\r\n\r\n");
    // An answer without the blank line is parsed as an empty string, which fails, so the case is
    // reported with its text and substr is not called with a bad position.
    auto body = parse_json(body_at == std::string::npos ? "" : answer.substr(body_at + 4));
    EXPECT_TRUE(body && body->at("status") == c.status) << c.name << ": " << answer;
    // After such a fault the rest of the input cannot be relied on to begin a new request, so the
    // connection has to end with the answer.
    EXPECT_TRUE(connection.closed_within(kDeadline)) << c.name;
  }
  // The server still serves at once afterwards.
  EXPECT_EQ(send("GET", "/api/health", {}, std::nullopt).status, 200);
}

// Only the first of repeated fields would be checked: a request that repeats
// one of the fields that decide access is refused outright.
TEST_F(ServerTest, RequestsRepeatingAHostOriginOrTokenAreRefused) {
  const std::string token = fmt::format("Authorization: {}\r\n", kToken);
  const std::string origin = fmt::format("Origin: {}\r\n", kOrigin);
  struct Case {
    std::string name;
    std::string request_line;
    std::string fields;
    int status;
  };
  const std::string list = "GET /api/collections HTTP/1.1\r\n";
  const std::string connect = "GET /api/realtime HTTP/1.1\r\n";
  // The first case is the control: the same fields given once are accepted, so the refusals come
  // from the repetition. Even two identical Hosts are refused. The realtime case has no token and
  // still gets 400, as opening a stream goes through the same check.
  std::vector<Case> cases = {
      {"one of each", list, "Host: 127.0.0.1\r\n" + origin + token, 200},
      {"loopback Host, then another", list, "Host: 127.0.0.1\r\nHost: evil.com\r\n" + token, 400},
      {"another Host, then loopback", list, "Host: evil.com\r\nHost: 127.0.0.1\r\n" + token, 400},
      {"the same Host twice", list, "Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n" + token, 400},
      {"own Origin, then a foreign one", list,
       "Host: 127.0.0.1\r\n" + origin + "Origin: https://evil.example\r\n" + token, 400},
      {"the token, then another", list, "Host: 127.0.0.1\r\n" + token + "Authorization: x\r\n",
       400},
      {"realtime with two Hosts", connect, "Host: 127.0.0.1\r\nHost: evil.com\r\n", 400},
  };
  for (const auto& c : cases) {
    RawConnection connection(server->port());
    // Asks the server to end the connection after its answer, which matters for the accepted case,
    // where it would otherwise stay open for another request.
    ASSERT_TRUE(connection.send(c.request_line + c.fields + "Connection: close\r\n\r\n")) << c.name;
    EXPECT_EQ(connection.status(), c.status) << c.name << ": " << connection.answer();
  }
}

TEST(ListenAddress, OnlyLoopbackIsAccepted) {
  EXPECT_TRUE(parse_listen_address("127.0.0.1:8090"));
  // Port 0 is valid and leaves the choice to the system, as the fixture does.
  EXPECT_TRUE(parse_listen_address("localhost:0"));
  EXPECT_TRUE(parse_listen_address("[::1]:8090"));
  for (std::string bad :
       {"0.0.0.0:8090", "192.168.1.2:8090", "[::]:8090", "127.0.0.1", "127.0.0.1:99999", "x:1"}) {
    EXPECT_FALSE(parse_listen_address(bad)) << bad;
  }
}

}  // namespace
}  // namespace ovex::db
