#include <gtest/gtest.h>

#include <string>

#include "shell/scheme.h"

namespace ovex::shell {
namespace {

std::string content_type(const SchemeResponse& response) {
  for (const auto& [name, value] : response.headers)
    if (name == "Content-Type") return value;
  return "";
}

// A handler's bare error text reaches the view as a page that shows it, so
// that it is read rather than left as a blank page.
TEST(SchemeResponse, BareErrorsBecomePagesThatShowTheirText) {
  for (int status : {403, 404, 500}) {
    auto page = readable({status, {}, "Register <b>too</b> large: 59 & 'more' \"so\""});
    EXPECT_EQ(page.status, status);
    EXPECT_EQ(content_type(page), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<pre>Register &lt;b&gt;too&lt;/b&gt; large: 59 &amp; &#39;more&#39; "
                             "&quot;so&quot;</pre>"),
              std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find("<title>Error " + std::to_string(status) + "</title>"),
              std::string::npos);
    EXPECT_EQ(page.body.find("<b>"), std::string::npos);
  }
}

TEST(SchemeResponse, AnswersWithATypeOrWithoutAnErrorGoAsTheyAre) {
  const SchemeResponse typed{500, {{"content-type", "text/plain"}}, "plain <text>"};
  const SchemeResponse fine{200, {}, "ok"};
  for (const auto& response : {typed, fine}) {
    auto out = readable(response);
    EXPECT_EQ(out.status, response.status);
    EXPECT_EQ(out.headers, response.headers);
    EXPECT_EQ(out.body, response.body);
  }
}

}  // namespace
}  // namespace ovex::shell
