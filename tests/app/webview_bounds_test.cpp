/*
 * Checks how WebviewBounds is read from a Json argument, which cause each refusal gives, and how a
 * zoom moves and scales the rectangle. The reading cases parse a text and hand the value to the
 * reader by pointer. Results are compared exactly, so the numbers are ones a double holds without
 * rounding.
 */
#include <gtest/gtest.h>

#include "app/webview_bounds.h"

namespace {

using ovex::Json;
using ovex::app::WebviewBounds;
using Reader = ovex::ipc::ArgReader<WebviewBounds>;

TEST(WebviewBounds, ObjectOrArrayOfFourNumbers) {
  struct Case {
    const char* json;
    WebviewBounds expected;
  };
  const Case cases[] = {
      {R"({"x":100,"y":80,"width":400,"height":300})", {100, 80, 400, 300}},
      {R"([100, 80, 400, 300])", {100, 80, 400, 300}},
      {R"({"height":3.5,"width":2.25,"y":-1,"x":0.5,"extra":"ignored"})", {0.5, -1, 2.25, 3.5}},
      {R"([1e2, 8e1, 4e2, 3e2])", {100, 80, 400, 300}},
  };
  for (const auto& c : cases) {
    Json value = Json::parse(c.json);
    auto read = Reader::read(&value);
    ASSERT_TRUE(read) << c.json << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.json;
  }
}

TEST(WebviewBounds, RefusalsCarryTheReadersCause) {
  struct Case {
    const char* json;
    const char* cause;
  };
  // Fields are looked for in the order x, y, width, height, so the empty object is refused for x
  // alone. A short array and a long one have different causes.
  const Case cases[] = {
      {R"({"x":10,"y":20,"width":800})", "missing field `height`"},
      {R"({})", "missing field `x`"},
      {R"([10,20,800])", "invalid length 3, expected struct WebviewBounds with 4 elements"},
      {R"([10,20,800,600,1])", "invalid length 5, expected fewer elements in array"},
      {R"("big")", "invalid type: string \"big\", expected struct WebviewBounds"},
      {R"(null)", "invalid type: null, expected struct WebviewBounds"},
      {R"({"x":"1","y":2,"width":3,"height":4})", "invalid type: string \"1\", expected f64"},
      {R"([1,2,null,4])", "invalid type: null, expected f64"},
  };
  for (const auto& c : cases) {
    Json value = Json::parse(c.json);
    auto read = Reader::read(&value);
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error(), c.cause) << c.json;
  }
  // A null pointer is refused as the JSON null is, but only the failure is checked here, not its
  // text.
  EXPECT_FALSE(Reader::read(nullptr));
}

}  // namespace

namespace {

// The page zoomed grows about the main window's origin: a card window stays
// over its card, and at the zoom of 1 nothing moves.
TEST(WebviewBounds, ZoomedAboutTheMainWindowOrigin) {
  using ovex::app::WebviewBounds;
  using ovex::app::zoomed_bounds;
  const WebviewBounds card{300, 250, 400, 300};
  EXPECT_EQ(zoomed_bounds(card, 100, 50, 1.0), card);
  // The distance from the origin is scaled and the origin added back: x is 100 + (300 - 100) * 1.5
  // = 400 and y is 50 + (250 - 50) * 1.5 = 350. Width and height are simply multiplied, to 600 and
  // 450.
  EXPECT_EQ(zoomed_bounds(card, 100, 50, 1.5), (WebviewBounds{400, 350, 600, 450}));
  EXPECT_EQ(zoomed_bounds(card, 0, 0, 0.5), (WebviewBounds{150, 125, 200, 150}));
}

}  // namespace
