/*
 * Drives the command router through a test harness and checks which calls it takes, how it turns
 * JSON arguments into typed C++ parameters, and what text a failed call gets back. The first part
 * defines small argument types and their ArgReader specializations under the type names the
 * command table uses; the fixture then registers bodies that mostly return their arguments, so a
 * reply shows what the reader produced. Services are put into the app's state before calls are
 * made, and asynchronous bodies run only when the io context is run. The last tests cover bodies
 * that throw and registrations that disagree with the table.
 */
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/uuid.h"
#include "ipc/router.h"
#include "test_app.h"

namespace ovex::ipc {

// Stand-ins with the table's type names, so the router's reading rules can be
// held against the command table without the real subsystems.
struct Bounds {
  double x, y, width, height;
};
// The order matters to the tests: get_feed replies with the enumerator's number, so "hot" is
// expected to come back as 0.
enum class Algo { Hot, New, Top, Neural, Resonance };
struct PostRequest {
  Uuid community_id;
  std::string title;
  std::optional<std::string> content;
};

// Reads four numbers either from an object, by field name, or from an array, by position. Both
// {"x":10,"y":20,"width":800,"height":600} and [10,20,800,600] give the same Bounds.
template <>
struct ArgReader<Bounds> {
  // The name as the table spells it, not the C++ name Bounds; create_card_webview declares its
  // bounds parameter with this type.
  static constexpr std::string_view type_name = "WebviewBounds";
  static Result<Bounds> read(const Json* value) {
    // The order here fixes the index that each value gets below, and so has to follow the member
    // order of Bounds.
    static constexpr std::array<std::string_view, 4> fields{"x", "y", "width", "height"};
    RecordReader record(value, "WebviewBounds", fields);
    // Problems with the value as a whole are reported before any member is read. That is why
    // [10,20,800] is refused with "invalid length 3" and not with a missing height.
    if (record.shape_error()) return fail(*record.shape_error());
    // Left without initial values; seen records which slots were written, and they are read only
    // after all four are known to be set.
    double out[4];
    bool seen[4] = {};
    for (auto [index, member] : record.present_in_order()) {
      auto v = ArgReader<double>::read(member);
      // The first member that fails to convert ends the read, so its error wins over a field that
      // is missing as well.
      if (!v) return fail(v.error());
      out[index] = *v;
      seen[index] = true;
    }
    // Reports the first gap in declaration order. With x, y and width given, seen is {true, true,
    // true, false} and the error names height.
    for (std::size_t i = 0; i < 4; ++i)
      if (!seen[i]) return fail(missing_field(fields[i]));
    return Bounds{out[0], out[1], out[2], out[3]};
  }
};

// Maps the lower-case spelling to the enumerator. Case counts: "Hot" is refused as an unknown
// variant.
template <>
struct ArgReader<Algo> {
  static constexpr std::string_view type_name = "FeedAlgorithm";
  static Result<Algo> read(const Json* value) {
    // names and values are parallel arrays paired by index, so an entry added to or moved in one
    // needs the same change in the other. The refusal text also lists the names in this order.
    static constexpr std::array<std::string_view, 5> names{"hot", "new", "top", "neural",
                                                           "resonance"};
    static constexpr std::array<Algo, 5> values{Algo::Hot, Algo::New, Algo::Top, Algo::Neural,
                                                Algo::Resonance};
    return read_variant<Algo>(value, names, values);
  }
};

enum class Target { Post, Comment };
template <>
struct ArgReader<Target> {
  static constexpr std::string_view type_name = "VoteTarget";
  static Result<Target> read(const Json* value) {
    // Two names give a different wording from five: "expected `post` or `comment`" instead of
    // "expected one of" and a list.
    static constexpr std::array<std::string_view, 2> names{"post", "comment"};
    static constexpr std::array<Target, 2> values{Target::Post, Target::Comment};
    return read_variant<Target>(value, names, values);
  }
};

// Reads a record with two required members and one optional. Unlike the reader for Bounds it
// handles each index by itself, because the members differ in type and community_id needs a second
// parse.
template <>
struct ArgReader<PostRequest> {
  static constexpr std::string_view type_name = "CreatePostRequest";
  static Result<PostRequest> read(const Json* value) {
    // The branches below go by position in this array: 0 is community_id, 1 is title, and anything
    // else is taken to be content. A fourth field would land in the content branch unless it gets
    // its own.
    static constexpr std::array<std::string_view, 3> fields{"community_id", "title", "content"};
    RecordReader record(value, "CreatePostRequest", fields);
    if (record.shape_error()) return fail(*record.shape_error());
    PostRequest out;
    // Two flags for three fields: content may be absent, in which case out.content simply stays
    // empty.
    bool seen[2] = {};
    for (auto [index, member] : record.present_in_order()) {
      if (index == 0) {
        auto text = ArgReader<std::string>::read(member);
        if (!text) return fail(text.error());
        // The member must first be a string, then a valid UUID, and the two failures have
        // different texts. "xyz" passes the first step and fails here, with the prefix added
        // below.
        auto id = Uuid::parse(*text);
        if (!id) return fail("UUID parsing failed: " + id.error());
        out.community_id = *id;
        seen[0] = true;
      } else if (index == 1) {
        auto text = ArgReader<std::string>::read(member);
        if (!text) return fail(text.error());
        out.title = *text;
        seen[1] = true;
      } else {
        // Reads through the optional reader, so content may be null as well as text.
        auto text = ArgReader<std::optional<std::string>>::read(member);
        if (!text) return fail(text.error());
        out.content = *text;
      }
    }
    // Checked in field order, so an object lacking both required members is refused for
    // community_id.
    if (!seen[0]) return fail(missing_field("community_id"));
    if (!seen[1]) return fail(missing_field("title"));
    return out;
  }
};

}  // namespace ovex::ipc

namespace {

using namespace ovex;
using namespace ovex::ipc;
using ovex::ipc::test_support::Harness;

// Stand-ins for the services, named as the table names them.
struct WindowManager {
  // A recognisable value: update_tab_info puts it first in its reply, where the 3 shows that the
  // body was handed the managed service.
  int tabs = 3;
};
struct EmbeddedWebviewManager {};
struct AppState {};
struct MeshNetwork {};
namespace unmanaged {
// A distinct C++ type that shares only its unqualified name with the AppState above. It fits the
// table's entry for get_system_status, yet managing the other AppState does not provide it.
struct AppState {};
}  // namespace unmanaged

// GoogleTest builds a new fixture for each test, so registrations, services and window state do
// not carry over from one test to the next.
class RouterTest : public ::testing::Test {
 protected:
  // Manages the services, then registers one body per command under test. Each signature has to
  // agree with the table in parameter order, type and kind, or registration throws
  // std::logic_error and every test using the fixture fails.
  void SetUp() override {
    h.app->state().manage(std::make_shared<WindowManager>());
    h.app->state().manage(std::make_shared<EmbeddedWebviewManager>());
    h.app->state().manage(std::make_shared<AppState>());
    h.app->state().manage(std::make_shared<MeshNetwork>());

    using boost::asio::awaitable;
    h.router.add_async(
        "get_history",
        [](AppHandle&, std::int32_t limit) -> awaitable<Result<Json>> { co_return Json(limit); });
    h.router.add_async("add_bookmark",
                       [](AppHandle&, std::string url, std::string title, std::string folder,
                          std::string tags, std::int64_t created) -> awaitable<Result<Json>> {
                         co_return Json::array({url, title, folder, tags, created});
                       });
    h.router.add_async(
        "get_bookmarks",
        [](AppHandle&, std::string folder) -> awaitable<Result<Json>> { co_return Json(folder); });
    h.router.add_async(
        "clear_history",
        [](AppHandle&, std::int64_t older) -> awaitable<Result<Json>> { co_return Json(older); });
    h.router.add_async("get_bookmark_folders", [](AppHandle&) -> awaitable<Result<Json>> {
      co_return Json::array({"Work"});
    });
    // Replies with null for each optional that arrived empty, which lets a test tell an absent
    // title from an empty string.
    h.router.add_sync(
        "update_tab_info",
        [](std::shared_ptr<WindowManager> wm, std::string tab, std::optional<std::string> title,
           std::optional<std::string> url, std::optional<std::string> favicon) -> Result<Json> {
          return Json::array({wm->tabs, tab, title ? Json(*title) : Json(nullptr),
                              url ? Json(*url) : Json(nullptr),
                              favicon ? Json(*favicon) : Json(nullptr)});
        });
    // Always fails, giving a test a body error whose text it knows in advance.
    h.router.add_sync(
        "focus_tab_window",
        [](AppHandle&, std::shared_ptr<WindowManager>, std::string tab) -> Result<void> {
          return fail("Tab not found: " + tab);
        });
    // The unnamed parameters cannot be dropped although the body ignores them, since the signature
    // is matched against the table entry.
    h.router.add_sync("create_card_webview",
                      [](std::string card, std::string, Bounds b, bool,
                         std::shared_ptr<EmbeddedWebviewManager>, AppHandle&) -> Result<Json> {
                        return Json::array({card, b.x, b.y, b.width, b.height});
                      });
    // Toggles on the window's current state, so two calls in a row bring it back to where it
    // began.
    h.router.add_sync("maximize_window", [](CallingWindow& w) -> Result<void> {
      if (w.is_maximized())
        w.unmaximize();
      else
        w.maximize();
      return {};
    });
    h.router.add_async("vote",
                       [](std::string, std::string, Target, std::int8_t value,
                          std::shared_ptr<AppState>) -> boost::asio::awaitable<Result<Json>> {
                         co_return Json(value);
                       });
    h.router.add_async(
        "step_neuroresonance_network",
        [](float dt, std::shared_ptr<AppState>) -> boost::asio::awaitable<Result<Json>> {
          co_return Json(dt);
        });
    h.router.add_async("find_similar_documents",
                       [](std::string, std::uint64_t top_k, std::shared_ptr<AppState>)
                           -> boost::asio::awaitable<Result<Json>> { co_return Json(top_k); });
    h.router.add_async(
        "init_p2p_network",
        [](std::uint16_t port, std::shared_ptr<AppState>) -> boost::asio::awaitable<Result<Json>> {
          co_return Json(port);
        });
    h.router.add_async("mesh_send_message",
                       [](std::optional<std::string> to, std::string payload,
                          std::shared_ptr<MeshNetwork>) -> boost::asio::awaitable<Result<Json>> {
                         co_return Json::array({to ? Json(*to) : Json(nullptr), payload});
                       });
    h.router.add_async("get_feed",
                       [](Algo a, std::uint32_t, std::uint32_t,
                          std::shared_ptr<AppState>) -> boost::asio::awaitable<Result<Json>> {
                         co_return Json(static_cast<int>(a));
                       });
    h.router.add_async("create_post",
                       [](PostRequest req, std::string, std::optional<std::string>,
                          std::shared_ptr<AppState>) -> boost::asio::awaitable<Result<Json>> {
                         co_return Json::array({req.community_id.to_string(), req.title,
                                                req.content ? Json(*req.content) : Json(nullptr)});
                       });
    // Registered against a service that start-up never made.
    h.router.add_async(
        "get_system_status",
        [](std::shared_ptr<unmanaged::AppState>) -> boost::asio::awaitable<Result<Json>> {
          co_return Json(1);
        });
  }

  Harness h;
};

// Calls the same command once under its exact name and then under near misses in case, spacing and
// length, plus the empty name.
TEST_F(RouterTest, NamesMatchExactly) {
  auto ok = h.call("vote", R"({"userId":"u","targetId":"t","targetType":"post","value":1})");
  EXPECT_TRUE(ok.taken);
  // reply is an optional holding a Result: the first test asks whether an answer came at all, the
  // second whether it is a success. Only then may it be dereferenced twice to reach the JSON.
  ASSERT_TRUE(ok.reply && *ok.reply);
  EXPECT_EQ(**ok.reply, Json(1));
  for (const char* name : {"Vote", "vote ", "votes", " vote", ""}) {
    auto out = h.call(name, "{}");
    EXPECT_FALSE(out.taken) << name;
    EXPECT_FALSE(out.reply) << "an unknown name gets no reply from the router";
  }
}

// create_tab_window is in the command table, but SetUp registers no body for it; being listed is
// not enough for the router to take a call.
TEST_F(RouterTest, TableNameWithoutBodyIsUnknown) {
  auto out = h.call("create_tab_window", R"({"url":"https://example.org"})");
  EXPECT_FALSE(out.taken);
}

// One refused call: the command and its JSON arguments, then the key and the cause the refusal has
// to name.
struct Refusal {
  const char* command;
  const char* args;
  const char* key;
  const char* cause;
};

// Inherits the fixture, so each row runs as a test of its own with freshly registered commands.
class RefusalTest : public RouterTest, public ::testing::WithParamInterface<Refusal> {};

// Compares the complete text, so a row fails if the router blames another key than the first one
// at fault, even when the cause would read the same.
TEST_P(RefusalTest, NamesKeyCommandAndCause) {
  const Refusal& c = GetParam();
  auto out = h.call(c.command, c.args);
  ASSERT_TRUE(out.taken);
  ASSERT_TRUE(out.reply);
  // The streamed value() is evaluated only when the assertion fails, which is when the reply does
  // hold a value.
  ASSERT_FALSE(*out.reply) << "expected a refusal, got " << out.reply->value().dump();
  const std::string& text = out.reply->error();
  EXPECT_EQ(text, invalid_argument_text(c.command, c.key, c.cause));
}

// Numbers are refused by form as well as by range: 10.0 and 1e1 are floating point even though
// they equal 10, while 3000000000 exceeds the i32 maximum of 2147483647 and 200 the i8 maximum of
// 127. When several arguments are bad, the first in table order is named: {"url":5,"title":7} is
// refused for url. Keys must match exactly, so tab_id does not count as tabId.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusalTest,
    ::testing::Values(
        Refusal{"get_history", R"({"limit":10.0})", "limit",
                "invalid type: floating point `10.0`, expected i32"},
        Refusal{"get_history", R"({"limit":"10"})", "limit",
                "invalid type: string \"10\", expected i32"},
        Refusal{"get_history", R"({"limit":3000000000})", "limit",
                "invalid value: integer `3000000000`, expected i32"},
        Refusal{"get_history", R"({"limit":1e1})", "limit",
                "invalid type: floating point `10.0`, expected i32"},
        Refusal{"get_history", R"({"limit":null})", "limit", "invalid type: null, expected i32"},
        Refusal{"find_similar_documents", R"({"docId":"a","topK":-1})", "topK",
                "invalid value: integer `-1`, expected u64"},
        Refusal{"vote", R"({"userId":"u","targetId":"t","targetType":"post","value":200})", "value",
                "invalid value: integer `200`, expected i8"},
        Refusal{"vote", R"({"userId":"u","targetId":"t","targetType":"Post","value":1})",
                "targetType", "unknown variant `Post`, expected `post` or `comment`"},
        Refusal{"get_feed", R"({"algorithm":"Hot","limit":1,"offset":0})", "algorithm",
                "unknown variant `Hot`, expected one of `hot`, `new`, `top`, `neural`, "
                "`resonance`"},
        Refusal{"init_p2p_network", R"({"port":70000})", "port",
                "invalid value: integer `70000`, expected u16"},
        Refusal{"clear_history", R"({"olderThan":null})", "olderThan",
                "invalid type: null, expected i64"},
        Refusal{"add_bookmark", R"({})", "url", "missing required key `url`"},
        Refusal{"add_bookmark", R"({"url":5,"title":7})", "url",
                "invalid type: integer `5`, expected a string"},
        Refusal{"update_tab_info", R"({"tab_id":"t"})", "tabId", "missing required key `tabId`"},
        Refusal{"update_tab_info", R"({"tabId":"t","title":3})", "title",
                "invalid type: integer `3`, expected a string"},
        Refusal{"create_card_webview", R"({})", "cardId", "missing required key `cardId`"},
        Refusal{"create_card_webview",
                R"({"cardId":"c","url":"u","bounds":{"x":10,"y":20,"width":800},"stealth":false})",
                "bounds", "missing field `height`"},
        Refusal{"create_card_webview",
                R"({"cardId":"c","url":"u","bounds":[10,20,800],"stealth":false})", "bounds",
                "invalid length 3, expected struct WebviewBounds with 4 elements"},
        Refusal{"create_card_webview",
                R"({"cardId":"c","url":"u","bounds":[10,20,800,600,1],"stealth":false})", "bounds",
                "invalid length 5, expected fewer elements in array"},
        Refusal{"create_card_webview", R"({"cardId":"c","url":"u","bounds":"big","stealth":false})",
                "bounds", "invalid type: string \"big\", expected struct WebviewBounds"},
        Refusal{"create_post", R"({"req":{"community_id":"xyz","title":"t"},"authorId":"a"})",
                "req",
                "UUID parsing failed: invalid character: expected an optional prefix of "
                "`urn:uuid:` followed by [0-9a-fA-F-], found `x` at 1"},
        Refusal{"create_post",
                R"({"req":{"community_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"},"authorId":"a"})",
                "req", "missing field `title`"}));

// The counterpart to the refusals: each row is a call that must succeed, with the reply its body
// builds from the converted arguments.
TEST_F(RouterTest, AcceptedArgumentForms) {
  struct Case {
    const char* command;
    const char* args;
    Json expected;
  };
  // Covers the edges of what is accepted: an empty string, the largest u64 (18446744073709551615),
  // a whole number where f32 is expected, and unknown keys, which are ignored both among the
  // arguments and inside a record. A missing optional and an explicit null give the same null in
  // the reply. The upper-case UUID comes back in lower case because the body prints the parsed
  // value.
  const Case cases[] = {
      {"get_history", R"({"limit":10})", Json(10)},
      {"get_bookmarks", R"({"folder":""})", Json("")},
      {"clear_history", R"({"olderThan":0})", Json(0)},
      {"step_neuroresonance_network", R"({"dt":1})", Json(1.0)},
      {"find_similar_documents", R"({"docId":"a","topK":18446744073709551615})",
       Json(18446744073709551615ull)},
      {"vote", R"({"userId":"u","targetId":"t","targetType":"post","value":-1})", Json(-1)},
      {"get_feed", R"({"algorithm":"hot","limit":1,"offset":0})", Json(0)},
      {"update_tab_info", R"({"tabId":"t"})", Json::array({3, "t", nullptr, nullptr, nullptr})},
      {"update_tab_info", R"({"tabId":"t","title":null,"url":"u","ignored":1})",
       Json::array({3, "t", nullptr, "u", nullptr})},
      {"create_card_webview",
       R"({"cardId":"c","url":"u","bounds":[10,20,800,600],"stealth":false})",
       Json::array({"c", 10.0, 20.0, 800.0, 600.0})},
      {"create_card_webview",
       R"({"cardId":"c","url":"u","bounds":{"x":10,"y":20,"width":800,"height":600,"z":1},"stealth":true})",
       Json::array({"c", 10.0, 20.0, 800.0, 600.0})},
      {"mesh_send_message", R"({"payload":"p"})", Json::array({nullptr, "p"})},
      {"create_post",
       R"({"req":{"community_id":"67E55044-10B1-426F-9247-BB680E5FE0C8","title":"t"},"authorId":"a"})",
       Json::array({"67e55044-10b1-426f-9247-bb680e5fe0c8", "t", nullptr})},
  };
  for (const auto& c : cases) {
    auto out = h.call(c.command, c.args);
    ASSERT_TRUE(out.taken) << c.command;
    // The message may call error() because it is evaluated only on failure, and a reply that
    // exists is then an error.
    ASSERT_TRUE(out.reply && *out.reply)
        << c.command << " " << c.args << ": " << (out.reply ? out.reply->error() : "no reply");
    EXPECT_EQ(**out.reply, c.expected) << c.command << " " << c.args;
  }
}

// An error returned by a body reaches the caller without a prefix, unlike a thrown exception,
// which is wrapped with the command's name.
TEST_F(RouterTest, BodyErrorPassesUnchanged) {
  auto out = h.call("focus_tab_window", R"({"tabId":"abc"})");
  ASSERT_TRUE(out.reply && !*out.reply);
  EXPECT_EQ(out.reply->error(), "Tab not found: abc");
}

// The call is taken, since a body is registered, and is then refused because nothing was managed
// for the type it asks for. The refusal uses the table's key appState, not the C++ type.
TEST_F(RouterTest, MissingServiceNamesKeyAndCommand) {
  auto out = h.call("get_system_status", "{}");
  EXPECT_TRUE(out.taken);
  ASSERT_TRUE(out.reply && !*out.reply);
  EXPECT_EQ(out.reply->error(), missing_service_text("get_system_status", "appState"));
}

TEST_F(RouterTest, CallingWindowToggleMaximize) {
  auto first = h.call("maximize_window", "{}");
  ASSERT_TRUE(first.reply && *first.reply);
  // A body returning Result<void> answers with JSON null on success.
  EXPECT_EQ(**first.reply, Json(nullptr));
  EXPECT_TRUE(h.window->maximized);
  h.call("maximize_window", "{}");
  EXPECT_FALSE(h.window->maximized);
}

// Sends requests whose payload is nullopt instead of JSON, which the router treats as raw bytes.
// Only commands that need a JSON argument are refused.
TEST_F(RouterTest, RawBytesPayload) {
  std::optional<Result<Json>> reply;
  auto send = [&](std::string command) {
    // Clears the previous answer, so a call that gets no reply cannot pass on the strength of the
    // one before.
    reply.reset();
    h.router.route(Request{command, std::nullopt, h.app, h.window,
                           [&](Result<Json> r) { reply = std::move(r); }});
    // An io context that has run out of work stays stopped and would return at once from the next
    // run; restarting it lets the second send do its work.
    h.io.restart();
    ovex::test::run_in_time(h.io, "the reply to " + command);
  };
  send("get_history");
  ASSERT_TRUE(reply && !*reply);
  EXPECT_EQ(reply->error(), bytes_payload_text("get_history", "limit"));
  // Takes nothing but the app, so there is no argument to read from the payload and the body runs.
  send("get_bookmark_folders");
  ASSERT_TRUE(reply && *reply) << "a command without JSON arguments runs normally";
}

// Arguments of an asynchronous command are read inside its task, so route() accepts the call
// before it is known to be bad. A caller cannot take the return value as a sign that the arguments
// were valid.
TEST_F(RouterTest, AsyncBadArgumentIsTakenAndRefusedByItsTask) {
  std::optional<Result<Json>> reply;
  bool taken = h.router.route(Request{"init_p2p_network", Json::parse(R"({"port":"x"})"), h.app,
                                      h.window, [&](Result<Json> r) { reply = std::move(r); }});
  EXPECT_TRUE(taken);
  // Holds only as long as route() does not run the task itself; the refusal appears once the io
  // context runs below.
  EXPECT_FALSE(reply) << "the task has not run yet";
  ovex::test::run_in_time(h.io, "the task to refuse the call");
  ASSERT_TRUE(reply && !*reply);
  EXPECT_NE(reply->error().find("`port`"), std::string::npos);
}

// A body that throws answers its call with an error instead of ending the
// program (synchronous) or leaving the page's call pending (asynchronous),
// and the router keeps serving later calls.
TEST(RouterExceptions, ThrownBodiesAnswerWithAnError) {
  // None of the fixture's registrations apply here, so step_neuroresonance_network can have a
  // throwing body, and AppState has to be managed again further down.
  Harness h;
  h.router.add_sync("load_settings",
                    [](AppHandle&) -> Result<Json> { throw std::runtime_error("disk on fire"); });
  // The exception comes from the JSON library itself, so the expected cause is the identifier that
  // the library puts in its parse errors.
  h.router.add_sync("import_bookmarks",
                    [](AppHandle&, std::string) -> Result<Json> { return Json::parse("{broken"); });
  // An int has no what() to quote, so the reply can only say "unknown exception". It covers the
  // handler for types not derived from std::exception.
  h.router.add_sync("close_window", [](CallingWindow&) -> Result<Json> { throw 42; });
  h.router.add_async("get_mesh_peer_count",
                     [](std::shared_ptr<AppState>) -> boost::asio::awaitable<Result<Json>> {
                       // The co_return after it is never reached but makes the lambda a coroutine.
                       // Without it the lambda would be a plain function and throw while being
                       // called, not from within the awaited task.
                       throw std::runtime_error("peer table gone");
                       co_return Json(0);
                     });
  h.router.add_async(
      "step_neuroresonance_network",
      [](float dt, std::shared_ptr<AppState>) -> boost::asio::awaitable<Result<Json>> {
        // Suspends once and resumes through the executor, so the exception arises in a later step
        // of the io context than the one that started the body.
        co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                   boost::asio::use_awaitable);
        // Throws only for a positive dt, which leaves dt 0 as a working call for the check at the
        // end.
        if (dt > 0) throw std::out_of_range("after a suspension");
        co_return Json(dt);
      });
  h.app->state().manage(std::make_shared<AppState>());

  struct Case {
    const char* command;
    const char* args;
    const char* cause;
  };
  const Case cases[] = {
      {"load_settings", "{}", "disk on fire"},
      {"import_bookmarks", R"({"source":""})", "[json.exception.parse_error.101]"},
      {"close_window", "{}", "unknown exception"},
      {"get_mesh_peer_count", "{}", "peer table gone"},
      {"step_neuroresonance_network", R"({"dt":1})", "after a suspension"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    auto out = h.call(c.command, c.args);
    // Ends the capture before any assertion can leave the test; GoogleTest allows only one stderr
    // capture at a time, and the next round starts another.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(out.taken) << c.command;
    ASSERT_TRUE(out.reply) << c.command << " got no reply";
    ASSERT_FALSE(*out.reply) << c.command;
    // The prefix names the command, and the cause may stand anywhere after it, which leaves room
    // for the longer text of the parse error.
    EXPECT_TRUE(out.reply->error().starts_with(std::string("command ") + c.command + " failed: "))
        << out.reply->error();
    EXPECT_NE(out.reply->error().find(c.cause), std::string::npos) << out.reply->error();
    // The exception must also be logged, so that it leaves a trace on stderr and not just in the
    // reply.
    EXPECT_NE(err.find(std::string("[IPC] command `") + c.command + "` threw: "), std::string::npos)
        << err;
  }
  // Uses a command that has just thrown, showing that a failure does not disable its registration.
  auto later = h.call("step_neuroresonance_network", R"({"dt":0})");
  ASSERT_TRUE(later.reply && *later.reply);
  EXPECT_EQ(**later.reply, Json(0.0));
}

// Each attempt breaks a different rule and has to throw std::logic_error: a wrong parameter type,
// a missing parameter, a wrong kind and a name the table lacks.
TEST(RouterRegistration, BodyMustMatchTheTable) {
  boost::asio::io_context io;
  CommandRouter router(io.get_executor());
  // The table gives save_settings the parameters app and settings text, so an i32 in second place
  // does not fit.
  EXPECT_THROW(router.add_sync("save_settings",
                               [](AppHandle&, std::int32_t) -> Result<Json> { return Json(); }),
               std::logic_error);
  // The type of settings is right here, but the leading app parameter is left out.
  EXPECT_THROW(router.add_sync("save_settings", [](std::string) -> Result<Json> { return Json(); }),
               std::logic_error);
  EXPECT_THROW(
      router.add_async("save_settings",
                       [](AppHandle&, std::string) -> boost::asio::awaitable<Result<Json>> {
                         co_return Json();
                       }),
      std::logic_error)
      << "kind differs from the table";
  EXPECT_THROW(router.add_sync("no_such_command", []() -> Result<Json> { return Json(); }),
               std::logic_error);
  // A refused registration must leave nothing behind, or a later call could reach a body that
  // disagrees with the table.
  EXPECT_EQ(router.registered_count(), 0u);
}

}  // namespace
