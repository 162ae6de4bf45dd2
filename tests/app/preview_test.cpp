/*
 * Fixes the generated preview images to their exact text: the colours derived from a card's id,
 * the caption with its cut and escaping, and the placeholder without a preview. The images are
 * also wrapped as data URLs and decoded with libsodium, so the encoding is checked by a separate
 * implementation.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include "app/preview.h"

namespace {

using namespace ovex::app;

std::string decode_data_url(const std::string& url) {
  const std::string prefix = "data:image/svg+xml;base64,";
  EXPECT_EQ(url.substr(0, prefix.size()), prefix);
  const std::string b64 = url.substr(prefix.size());
  // Base64 decodes to fewer bytes than its own length, so this buffer is large enough; it is cut
  // to the decoded length afterwards.
  std::string out(b64.size(), '\0');
  std::size_t length = 0;
  EXPECT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(),
                        b64.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  out.resize(length);
  return out;
}

TEST(Preview, ColoursFollowTheIdsCodePoints) {
  // The code points are added up: three x at 120 make 360, a full turn of the hue, so the colours
  // equal those of the empty id.
  EXPECT_EQ(preview_colors("xxx")[0], (Rgb{173, 30, 30}));
  EXPECT_EQ(preview_colors("xxx")[1], (Rgb{216, 38, 38}));
  // 97 + 98 + 99 = 294, a hue between blue and red.
  EXPECT_EQ(preview_colors("abc")[0], (Rgb{159, 30, 173}));
  EXPECT_EQ(preview_colors("abc")[1], (Rgb{91, 38, 216}));
  // Seed 0: both hues 0.
  EXPECT_EQ(preview_colors("")[0], (Rgb{173, 30, 30}));
  // A non-ASCII character counts by its code point (U+00E9 = 233), not its bytes.
  EXPECT_EQ(preview_colors("\xC3\xA9"), preview_colors(std::string(1, 'x') + "q"));
}

TEST(Preview, CardImageIsTheFixedElevenLines) {
  const std::string expected =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"300\">\n"
      "            <defs>\n"
      "                <linearGradient id=\"g\" x1=\"0%\" y1=\"0%\" x2=\"100%\" y2=\"100%\">\n"
      "                    <stop offset=\"0%\" stop-color=\"rgb(159,30,173)\"/>\n"
      "                    <stop offset=\"100%\" stop-color=\"rgb(91,38,216)\"/>\n"
      "                </linearGradient>\n"
      "            </defs>\n"
      "            <rect width=\"400\" height=\"300\" fill=\"url(#g)\"/>\n"
      "            <rect x=\"20\" y=\"240\" width=\"360\" height=\"40\" rx=\"4\" "
      "fill=\"rgba(0,0,0,0.3)\"/>\n"
      "            <text x=\"30\" y=\"268\" fill=\"white\" font-family=\"system-ui\" "
      "font-size=\"14\">Card: abc</text>\n"
      "        </svg>";
  EXPECT_EQ(card_preview_svg("abc"), expected);
  EXPECT_EQ(decode_data_url(svg_data_url(card_preview_svg("abc"))), expected);
}

TEST(Preview, CaptionIsEightBytesOnACharacterBoundaryAndEscaped) {
  auto caption = [](const std::string& id) {
    const std::string svg = card_preview_svg(id);
    // 6 is the length of "Card: ". The search for the closing tag works because a "</text>" inside
    // an id is escaped.
    const auto start = svg.find("Card: ") + 6;
    return svg.substr(start, svg.find("</text>") - start);
  };
  EXPECT_EQ(caption("67e55044-10b1-426f-9247-bb680e5fe0c8"), "67e55044");
  EXPECT_EQ(caption("card1"), "card1");
  EXPECT_EQ(caption("1234567\xC3\xA9xyz"), "1234567");  // é would end at byte 9
  // Here é ends exactly at byte 8 and is kept whole.
  EXPECT_EQ(caption("123456\xC3\xA9xyz"), "123456\xC3\xA9");
  // The eight bytes are counted before escaping, so these 6 may grow to 26 in the image.
  EXPECT_EQ(caption("<b>&\"'"), "&lt;b&gt;&amp;&quot;&apos;");
  // "a</text>" is exactly eight bytes; the script tag falls behind the cut.
  EXPECT_EQ(caption("a</text><script>"), "a&lt;/text&gt;");
}

TEST(Preview, NoPreviewIsFixed) {
  const std::string svg = no_preview_svg();
  EXPECT_EQ(svg.size(), 264u);
  EXPECT_EQ(svg,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"300\">\n"
            "            <rect width=\"400\" height=\"300\" fill=\"#2d2d2d\"/>\n"
            "            <text x=\"200\" y=\"150\" fill=\"#666\" font-family=\"system-ui\" "
            "font-size=\"14\" text-anchor=\"middle\">No Preview</text>\n"
            "        </svg>");
  EXPECT_EQ(decode_data_url(svg_data_url(svg)), svg);
  EXPECT_EQ(card_window_label("c1"), "card-webview-c1");
}

}  // namespace
