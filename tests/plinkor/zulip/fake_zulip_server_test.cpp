/*
 * Sends raw HTTP requests to a fake Zulip server and checks how strictly it answers. A table row
 * holds a request with its expected status and JSON; one parameterized test sends it to a new
 * server and compares the answer in a normal form. Separate tests cover unknown parameters, which
 * are reported but accepted, and Basic authentication.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/http_client.h"
#include "zulip_test_support.h"

namespace ovex::plinkor::zulip {
namespace {

using namespace testing;
using ovex::test::FakeZulipServer;

// The members point to string literals, so a row owns nothing and can be copied freely. name also
// becomes part of the test's name.
struct RawCase {
  const char* name;
  const char* method;
  const char* target;
  const char* content_type;  // "" for none
  const char* body;
  long status;
  const char* answer;  // the server's JSON, compact with sorted keys
};
// GoogleTest finds this overload by the argument's type and shows the name in failures; without it
// the struct would be printed as raw bytes.
void PrintTo(const RawCase& c, std::ostream* os) {
  *os << c.name;
}

class FakeZulipStrictness : public ::testing::TestWithParam<RawCase> {};

// The fake refuses what a server that follows its documentation refuses, so
// that a client speaking another format fails its tests: a JSON body carries
// no parameters, a GET's parameters come from its query string only, and the
// parameters themselves are read strictly.
TEST_P(FakeZulipStrictness, AnswersLikeTheServer) {
  FakeZulipServer server(account());
  const RawCase& c = GetParam();
  HttpRequest request;
  request.method = c.method;
  request.url = server.base_url() + c.target;
  // Valid credentials in each case, so that a refusal comes from the parameters and not from
  // authentication.
  request.basic_auth.emplace(kEmail, kApiKey);
  if (*c.content_type) request.headers.emplace_back("Content-Type", c.content_type);
  // A POST gets a body even when the row's is empty, as in post_parameters_in_the_query; a GET
  // gets one only if the row holds text.
  if (*c.body || std::string(c.method) != "GET") request.body = c.body;
  auto response = HttpClient().perform(request);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, c.status);
  // Parsing and dumping again evens out key order and spacing, so the answer can be compared with
  // the row as a string.
  EXPECT_EQ(SortedJson::parse(response->body).dump(), c.answer);
}

constexpr const char* kJson = "application/json";
constexpr const char* kForm = "application/x-www-form-urlencoded";

// The first rows put parameters in the wrong place; the others send unreadable or repeated ones.
// %2 lacks its second hex digit, %FF decodes to a byte that is not valid UTF-8, and %5Bstream%5D
// decodes to [stream], which is no JSON because the word has no quotes. 5.0 is refused although
// its value is whole. The function at the end supplies the test names, which GoogleTest limits to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, FakeZulipStrictness,
    ::testing::Values(
        RawCase{"messages_with_a_json_body", "GET", "/api/v1/messages", kJson,
                R"({"anchor":"newest","narrow":"[]","num_after":0,"num_before":5})", 400,
                R"({"code":"REQUEST_VARIABLE_MISSING","msg":"Missing 'num_before' argument",)"
                R"("result":"error","var_name":"num_before"})"},
        RawCase{"send_with_a_json_body", "POST", "/api/v1/messages", kJson,
                R"({"content":"hi","to":"general","topic":"t","type":"stream"})", 400,
                R"({"code":"REQUEST_VARIABLE_MISSING","msg":"Missing 'type' argument",)"
                R"("result":"error","var_name":"type"})"},
        RawCase{"subscribe_with_a_json_body", "POST", "/api/v1/users/me/subscriptions", kJson,
                R"({"subscriptions":[{"name":"general"}]})", 400,
                R"({"code":"REQUEST_VARIABLE_MISSING","msg":"Missing 'subscriptions' argument",)"
                R"("result":"error","var_name":"subscriptions"})"},
        RawCase{"reaction_with_a_json_body", "POST", "/api/v1/messages/100/reactions", kJson,
                R"({"emoji_name":"smile"})", 400,
                R"({"code":"REQUEST_VARIABLE_MISSING","msg":"Missing 'emoji_name' argument",)"
                R"("result":"error","var_name":"emoji_name"})"},
        RawCase{"get_parameters_in_a_form_body", "GET", "/api/v1/messages", kForm,
                "num_before=1&num_after=0", 400,
                R"({"code":"REQUEST_VARIABLE_MISSING","msg":"Missing 'num_before' argument",)"
                R"("result":"error","var_name":"num_before"})"},
        RawCase{"post_parameters_in_the_query", "POST",
                "/api/v1/messages?type=stream&to=general&topic=t&content=hi", "", "", 400,
                R"({"code":"REQUEST_VARIABLE_MISSING","msg":"Missing 'type' argument",)"
                R"("result":"error","var_name":"type"})"},
        RawCase{"count_that_is_no_integer", "GET", "/api/v1/messages?num_before=5.0&num_after=0",
                "", "", 400,
                R"({"code":"BAD_REQUEST","msg":"num_before is not an integer","result":"error"})"},
        RawCase{"narrow_that_is_no_json", "GET",
                "/api/v1/messages?num_before=5&num_after=0&narrow=%5Bstream%5D", "", "", 400,
                R"({"code":"BAD_REQUEST","msg":"Argument \"narrow\" is not valid JSON.",)"
                R"("result":"error"})"},
        RawCase{"broken_escape", "GET", "/api/v1/messages?num_before=%2&num_after=0", "", "", 400,
                R"({"code":"BAD_REQUEST","msg":"Malformed parameter: num_before=%2",)"
                R"("result":"error"})"},
        RawCase{"raw_blank", "POST", "/api/v1/messages/100/reactions", kForm, "emoji_name=a b", 400,
                R"({"code":"BAD_REQUEST","msg":"Malformed parameter: emoji_name=a b",)"
                R"("result":"error"})"},
        RawCase{"invalid_utf8", "POST", "/api/v1/messages/100/reactions", kForm, "emoji_name=%FF",
                400,
                R"({"code":"BAD_REQUEST","msg":"Malformed parameter: emoji_name=%FF",)"
                R"("result":"error"})"},
        RawCase{"parameter_twice", "GET", "/api/v1/messages?num_before=1&num_after=0&num_before=2",
                "", "", 400,
                R"({"code":"BAD_REQUEST","msg":"Duplicate parameter 'num_before'",)"
                R"("result":"error"})"}),
    [](const auto& info) { return info.param.name; });

TEST(FakeZulipServer, ReportsParametersItDoesNotKnow) {
  FakeZulipServer server(account());
  HttpRequest request;
  request.url = server.base_url() + "/api/v1/streams?colour=red";
  request.basic_auth.emplace(kEmail, kApiKey);
  auto response = HttpClient().perform(request);
  ASSERT_TRUE(response) << response.error();
  // An unknown parameter does not fail the request; its name is listed in the answer, so a client
  // that checks the status alone would not notice it.
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(SortedJson::parse(response->body)["ignored_parameters_unsupported"],
            SortedJson::array({"colour"}));
}

TEST(FakeZulipServer, ChecksBasicAuthentication) {
  FakeZulipServer server(account());
  constexpr const char* kRefused =
      R"({"code":"INVALID_API_KEY","msg":"Invalid API key","result":"error"})";
  // A wrong key, a wrong address, then both empty. All three get the same body, so the answer does
  // not tell which half was wrong.
  for (const auto& [email, key] :
       {std::pair{kEmail, "wrong"}, std::pair{"eve@example.org", kApiKey}, std::pair{"", ""}}) {
    HttpRequest request;
    request.url = server.base_url() + "/api/v1/streams";
    request.basic_auth.emplace(email, key);
    auto response = HttpClient().perform(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 401) << email;
    EXPECT_EQ(SortedJson::parse(response->body).dump(), kRefused);
  }
  // basic_auth stays unset here, while the last pair above sets it to two empty strings; both must
  // end in 401.
  HttpRequest anonymous;
  anonymous.url = server.base_url() + "/api/v1/streams";
  auto response = HttpClient().perform(anonymous);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 401);
}

}  // namespace
}  // namespace ovex::plinkor::zulip
