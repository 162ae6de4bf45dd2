/*
 * Exercises both directions of the proxy's exchange with its service. Requests go through
 * envelope_headers and proxy_envelope, and the resulting JSON is compared as exact text, so key
 * order and escaping count too. Replies are handed as raw JSON text to answer_from_reply, whose
 * status, headers and body are checked against tables of cases. No test opens a connection;
 * everything runs on strings in memory. Comparisons of a whole header map go through undated,
 * because the Date differs from run to run.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/json.h"
#include "privacy/zvpn/proxy/proxy_request.h"

using namespace ovex;
using namespace ovex::privacy;

namespace {

// The answer's fields without its Date, which every answer carries and whose
// value is the time of the test.
std::multimap<std::string, std::string> undated(std::multimap<std::string, std::string> fields) {
  // Checked before the erase, which would remove a duplicate Date unnoticed. It is EXPECT because
  // ASSERT returns without a value and so cannot stand in a function that returns one.
  EXPECT_EQ(fields.count("date"), 1u);
  fields.erase("date");
  return fields;
}

}  // namespace

// The body travels as base64, so "hi" becomes "aGk=". Header names are lowered and sorted, and the
// two cookies are joined with "; ". X-Bin and X-Ctl are missing from the result because a
// non-ASCII byte or a control character makes a value unsendable; a tab is the exception and
// survives as \t.
TEST(ProxyEnvelope, KeysAndHeadersInByteOrder) {
  ZvpnSession session{"sid", "tok", "http://127.0.0.1:1/base"};
  ProxyRequest request{"POST",
                       "http://origin.test/p?q=1",
                       {{"User-Agent", "curl/8"},
                        {"Cookie", "a=1"},
                        {"cookie", "b=2"},
                        {"X-Bin", "caf\xc3\xa9"},
                        {"X-Ctl", "a\x01z"},
                        {"X-Tab", "a\tb"},
                        {"Accept", "*/*"}}};
  EXPECT_EQ(proxy_envelope(session, request, "hi"),
            R"({"body":"aGk=","headers":{"accept":"*/*","cookie":"a=1; b=2","user-agent":"curl/8",)"
            R"("x-tab":"a\tb"},"method":"POST","session_id":"sid","token":"tok",)"
            R"("url":"http://origin.test/p?q=1"})");
}

TEST(ProxyEnvelope, LaterUnsendableValueKeepsTheEarlierOne) {
  // The second cookie ends in DEL (0x7f), so it is skipped as a whole: nothing is joined to
  // "first", not even a separator.
  auto headers = envelope_headers({{"Cookie", "first"}, {"Cookie", "second\x7f"}});
  EXPECT_EQ(dump(headers), R"({"cookie":"first"})");
  EXPECT_EQ(dump(envelope_headers({})), "{}");
  ZvpnSession session{"s", "t", "e"};
  // For CONNECT the url is the bare host and port, passed on exactly as the request gave it, and
  // an empty body stays an empty string rather than a missing key.
  auto envelope = parse_json(proxy_envelope(session, {"CONNECT", "origin.test:443", {}}, ""));
  EXPECT_EQ((*envelope)["body"], "");
  EXPECT_EQ((*envelope)["url"], "origin.test:443");
  EXPECT_EQ((*envelope)["method"], "CONNECT");
}

// What the fields mean reaches the service, not how this connection framed them.
TEST(ProxyEnvelope, CombinesRepeatedFieldsAndDropsThoseOfTheConnection) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // Cookies join with "; ", other fields with ", ". Empty or unsendable values are left out
  // without leaving a stray separator, so "", "1", "", "2" gives "1, 2". Fields named by
  // Connection are dropped as well: its list is split at commas, stripped of spaces and tabs, and
  // matched without regard to case, so "\tx-two\t,," removes X-Two. Content-Length is not among
  // the dropped fields.
  struct Case {
    Fields fields;
    const char* expected;
  } cases[] = {
      {{{"Cookie", "a=1"}, {"cookie", "b=2"}, {"COOKIE", "c=3"}}, R"({"cookie":"a=1; b=2; c=3"})"},
      {{{"Accept", "text/html"}, {"accept", "*/*"}}, R"({"accept":"text/html, */*"})"},
      {{{"X-A", ""}, {"X-A", "1"}, {"X-A", ""}, {"X-A", "2"}}, R"({"x-a":"1, 2"})"},
      {{{"X-A", "1"}, {"X-A", "caf\xc3\xa9"}, {"X-A", "2"}}, R"({"x-a":"1, 2"})"},
      {{{"Connection", "keep-alive"},
        {"Keep-Alive", "timeout=5"},
        {"Proxy-Connection", "keep-alive"},
        {"TE", "trailers"},
        {"Trailer", "X-Sum"},
        {"Transfer-Encoding", "chunked"},
        {"Upgrade", "h2c"},
        {"Expect", "100-continue"},
        {"Content-Length", "5"}},
       R"({"content-length":"5"})"},
      {{{"Connection", "close, X-One"},
        {"connection", "\tx-two\t,,"},
        {"X-One", "1"},
        {"X-Two", "2"},
        {"X-Three", "3"}},
       R"({"x-three":"3"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(envelope_headers(c.fields)), c.expected);
}

TEST(ProxyAnswer, StatusRules) {
  // An integer is cut to its low 16 bits before the range check: 65940 - 65536 = 404, while -1
  // becomes 65535 and falls back to 200. Results from 200 to 999 are kept. Fractions, exponents,
  // strings and null are not taken as integers, even when their value would be a whole number such
  // as 4.04e2.
  struct Case {
    const char* status;
    unsigned expected;
  } cases[] = {
      {"404", 404},
      {"65940", 404},
      {"201", 201},
      {"999", 999},
      {"1000", 200},
      {"42", 200},
      {"-1", 200},
      {"404.5", 200},
      {"4.04e2", 200},
      {"\"404\"", 200},
      {"null", 200},
      {"18446744073709551615", 200},
      {"18446744073709551616", 200},  // beyond 64 bits
      {"100", 200},
      {"101", 200},  // informational answers cannot end an exchange
  };
  for (const auto& c : cases) {
    // The status is spliced in as raw JSON, so a case with its own quotes is sent as a string and
    // one without as a number or null.
    auto answer = answer_from_reply(std::string(R"({"success":true,"status":)") + c.status + "}");
    EXPECT_EQ(answer.status, c.expected) << c.status;
  }
}

TEST(ProxyAnswer, BareSuccess) {
  auto answer = answer_from_reply(R"({"success":true})");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, "");
  EXPECT_EQ(
      undated(answer.headers),
      (std::multimap<std::string, std::string>{{"content-type", "application/octet-stream"}}));
}

// RFC 9110 section 6.6.1: an answer without Date is given one on its way, in
// the IMF-fixdate form; the service's own Date is kept.
TEST(ProxyAnswer, EveryAnswerIsDated) {
  const std::regex fixdate(
      R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
      R"(\d{4} \d\d:\d\d:\d\d GMT)");
  // Covers a success, an unreadable reply and the answers the proxy builds itself, since each has
  // to carry a Date.
  for (const auto& answer :
       {answer_from_reply(R"({"success":true})"), answer_from_reply("not json"),
        built_answer(400, "refused"), busy_answer(), too_large_answer()}) {
    // ASSERT, because the next line dereferences the iterator that find returns.
    ASSERT_EQ(answer.headers.count("date"), 1u) << answer.status;
    EXPECT_TRUE(std::regex_match(answer.headers.find("date")->second, fixdate))
        << answer.headers.find("date")->second;
  }
  // The count of 1 shows that the service's Date replaces the generated one instead of standing
  // beside it, although its name is spelled with a capital.
  auto relayed =
      answer_from_reply(R"({"success":true,"headers":{"Date":"Sun, 06 Nov 1994 08:49:37 GMT"}})");
  EXPECT_EQ(relayed.headers.count("date"), 1u);
  EXPECT_EQ(relayed.headers.find("date")->second, "Sun, 06 Nov 1994 08:49:37 GMT");
}

// A 205 has no content (RFC 9110 section 15.3.6), whatever the service sent.
TEST(ProxyAnswer, ResetContentCarriesNoBody) {
  auto answer = answer_from_reply(R"({"success":true,"status":205,"body":"c3RyYXk="})");
  EXPECT_EQ(answer.status, 205u);
  EXPECT_EQ(answer.body, "");
}

TEST(ProxyAnswer, HeaderRules) {
  // Of two names that differ only in case the later value wins, and the number 5 becomes the text
  // "5". A name with a space and values with a control character or DEL are dropped. Unlike in a
  // request, non-ASCII text is kept here, as UTF-8. The service's framing fields go too: a
  // Content-Length of 999 would contradict the empty body.
  auto answer = answer_from_reply(
      R"({"success":true,"headers":{"Content-Type":"text/html","content-type":"text/plain",)"
      R"("X-Num":5,"bad name":"x","X-Ctl":"a\u0001b","X-Del":"a\u007fb","X-High":"caf\u00e9",)"
      R"("X-Tab":"a\tb","Content-Length":"999","Transfer-Encoding":"chunked",)"
      R"("Connection":"close"}})");
  EXPECT_EQ(undated(answer.headers),
            (std::multimap<std::string, std::string>{{"content-type", "text/plain"},
                                                     {"x-high", "caf\xc3\xa9"},
                                                     {"x-num", "5"},
                                                     {"x-tab", "a\tb"}}));
}

// Each JSON shape of a field's value stands for its field lines; a list is a
// field sent more than once.
TEST(ProxyAnswer, FieldValuesOfEveryShape) {
  // In a list each element is judged alone: strings, numbers and booleans become lines, while
  // null, objects, nested lists and unsendable strings are skipped without spoiling their
  // neighbours. A bare null, an object or an empty list leaves no line at all.
  struct Case {
    const char* value;
    std::vector<std::string> lines;
  } cases[] = {
      {R"("text")", {"text"}},
      {"5", {"5"}},
      {"-2.5", {"-2.5"}},
      {"true", {"true"}},
      {"false", {"false"}},
      {R"(["a=1; Path=/","b=2"])", {"a=1; Path=/", "b=2"}},
      {R"(["x",7,false,null,{},["nested"],"a\u0001b"])", {"x", "7", "false"}},
      {"null", {}},
      {R"({"a":1})", {}},
      {"[]", {}},
  };
  for (const auto& c : cases) {
    auto answer = answer_from_reply(std::string(R"({"success":true,"headers":{"X-V":)") + c.value +
                                    R"(,"Set-Cookie":"kept"}})");
    std::vector<std::string> lines;
    // A multimap keeps equal keys in insertion order, so this comparison also checks the order of
    // the lines.
    auto [from, to] = answer.headers.equal_range("x-v");
    for (auto it = from; it != to; ++it) lines.push_back(it->second);
    EXPECT_EQ(lines, c.lines) << c.value;
    // An unusable X-V must not take the other fields down with it.
    EXPECT_EQ(answer.headers.count("set-cookie"), 1u) << c.value;
  }
  // A later list replaces an earlier name that differs only in case, and the
  // fields the answer's Connection names are not passed on.
  auto answer = answer_from_reply(
      R"({"success":true,"headers":{"SET-COOKIE":"old","Set-Cookie":["a","b"],)"
      R"("Connection":["x-one","X-Two, keep-alive"],"X-One":"1","X-Two":"2","X-Three":"3"}})");
  // The list replaced "old" completely. Both elements of the Connection list count, and each is
  // split at commas in turn, so X-One and X-Two are gone and X-Three stays.
  EXPECT_EQ(undated(answer.headers),
            (std::multimap<std::string, std::string>{{"content-type", "application/octet-stream"},
                                                     {"set-cookie", "a"},
                                                     {"set-cookie", "b"},
                                                     {"x-three", "3"}}));
}

TEST(ProxyAnswer, BodyRules) {
  // Decoding is strict: a line break or missing padding empties the whole body instead of yielding
  // the part that could be read.
  struct Case {
    const char* body_json;
    const char* expected;
  } cases[] = {
      {R"("aGVsbG8=")", "hello"},
      {R"("aGVs\nbG8=")", ""},  // a line break inside
      {R"("aGVsbG8")", ""},     // no padding
      {"5", ""},
      {"null", ""},
  };
  for (const auto& c : cases) {
    auto answer = answer_from_reply(std::string(R"({"success":true,"status":201,"body":)") +
                                    c.body_json + R"(,"headers":{"X-A":"1"}})");
    EXPECT_EQ(answer.body, c.expected) << c.body_json;
    // A body that cannot be decoded does not turn the reply into a failure; status and headers
    // still pass through.
    EXPECT_EQ(answer.status, 201u);
    EXPECT_EQ(answer.headers.find("x-a")->second, "1");
  }
}

// Whatever the service answers that is not a success is a bad gateway's
// answer (RFC 9110 section 15.6.3), never a fault of the proxy's own.
TEST(ProxyAnswer, FailureBranch) {
  // The text is well-formed JSON, since the last 0 follows the final comma, so it is refused for
  // its 20,001 values and not for its syntax.
  std::string many_values = R"({"success":true,"x":[)";
  for (int i = 0; i < 20'000; ++i) many_values += "0,";
  many_values += "0]}";
  // Only the boolean true counts as success. Text rejected as JSON gives "Invalid proxy response";
  // accepted JSON gives its error if that is a string, otherwise "Proxy request failed". The reply
  // is a std::string because one case contains a NUL byte, where a C string would end and hide the
  // trailing bytes.
  struct Case {
    std::string reply;
    const char* body;
  } cases[] = {
      {R"({"success":false,"error":"upstream down"})", "upstream down"},
      // A key given twice, anything after the value, or a tree far beyond any
      // real answer make no answer at all.
      {R"({"success":false,"success":true,"status":201})", "Invalid proxy response"},
      {R"({"success":true,"headers":{"a":"1","a":"2"}})", "Invalid proxy response"},
      {R"({"success":true})" + std::string("\0{}", 3), "Invalid proxy response"},
      {many_values, "Invalid proxy response"},
      {R"({"success":"true","error":"as text"})", "as text"},
      {R"({"success":1})", "Proxy request failed"},
      {R"({"error":7})", "Proxy request failed"},
      {R"([{"success":true}])", "Proxy request failed"},
      {R"("success")", "Proxy request failed"},
      {"", "Invalid proxy response"},
      {"<html>", "Invalid proxy response"},
  };
  for (const auto& c : cases) {
    auto answer = answer_from_reply(c.reply);
    EXPECT_EQ(answer.status, 502u) << c.reply;
    EXPECT_EQ(answer.body, c.body) << c.reply;
    EXPECT_EQ(answer.headers.find("content-type")->second, "application/octet-stream");
  }
}
