/*
 * Turns a card id into a generated SVG thumbnail and wraps SVG text as a data URL. The id's code
 * points are summed into a seed, two hues come from that seed, and their RGB values fill a
 * gradient behind a short caption. The pictures depend on the input alone, so the same id gives
 * the same thumbnail.
 */
#include "app/preview.h"

#include <sodium.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/text.h"

namespace ovex::app {

namespace {

constexpr const char* kSvgOpen =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300">)";

// Picks the colour by 60-degree sector: one channel gets the full chroma, another gets x, the
// third stays 0, and the offset then lifts all three. Hue 65 with 0.56 and 0.12 gives x of about
// 0.513 and the colour 161, 173, 30, since the cast drops fractions.
Rgb hue_to_rgb(std::uint32_t hue, float chroma, float offset) {
  const float h = static_cast<float>(hue);
  const float x = chroma * (1.0f - std::fabs(std::fmod(h / 60.0f, 2.0f) - 1.0f));
  float r = 0, g = 0, b = 0;
  if (hue < 60) {
    r = chroma, g = x;
  } else if (hue < 120) {
    r = x, g = chroma;
  } else if (hue < 180) {
    g = chroma, b = x;
  } else if (hue < 240) {
    g = x, b = chroma;
  } else if (hue < 300) {
    r = x, b = chroma;
  } else {
    r = chroma, b = x;
  }
  auto channel = [offset](float v) {
    float scaled = (v + offset) * 255.0f;
    if (scaled < 0.0f) scaled = 0.0f;
    if (scaled > 255.0f) scaled = 255.0f;
    return static_cast<int>(scaled);
  };
  return {channel(r), channel(g), channel(b)};
}

// Sum of the code points of the UTF-8 text, wrapping in 32 bits. Ill-formed
// bytes count as themselves; the router only hands over valid UTF-8.
std::uint32_t code_point_sum(std::string_view text) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = b < 0x80           ? 1
                         : (b >> 5) == 0x6  ? 2
                         : (b >> 4) == 0xE  ? 3
                         : (b >> 3) == 0x1E ? 4
                                            : 1;
    // A sequence cut short by the end of the text counts as a single byte, so the inner loop stays
    // within bounds.
    if (i + length > text.size()) length = 1;
    // The mask keeps the payload bits of the lead byte: C3 A9 starts as 3 and becomes 3 * 64 + 41
    // = 233.
    std::uint32_t cp = length == 1 ? b : b & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    sum += cp;
    i += length;
  }
  return sum;
}

}  // namespace

// An id of "A" has seed 65, so its hues are 65 and 455 % 360 = 95. The sum ignores order, so ids
// made of the same characters share their colours.
std::array<Rgb, 2> preview_colors(std::string_view card_id) {
  const std::uint32_t seed = code_point_sum(card_id);
  return {hue_to_rgb(seed % 360, 0.56f, 0.12f),
          hue_to_rgb(static_cast<std::uint32_t>(seed * 7u) % 360, 0.70f, 0.15f)};
}

std::string card_preview_svg(std::string_view card_id) {
  const auto [first, second] = preview_colors(card_id);
  // Card ids come from the page; the caption is escaped so that no id can add markup.
  const std::string caption = escape_xml(leading_bytes(card_id, 8));
  return fmt::format(
      "{}\n"
      "            <defs>\n"
      "                <linearGradient id=\"g\" x1=\"0%\" y1=\"0%\" x2=\"100%\" y2=\"100%\">\n"
      "                    <stop offset=\"0%\" stop-color=\"rgb({},{},{})\"/>\n"
      "                    <stop offset=\"100%\" stop-color=\"rgb({},{},{})\"/>\n"
      "                </linearGradient>\n"
      "            </defs>\n"
      "            <rect width=\"400\" height=\"300\" fill=\"url(#g)\"/>\n"
      "            <rect x=\"20\" y=\"240\" width=\"360\" height=\"40\" rx=\"4\" "
      "fill=\"rgba(0,0,0,0.3)\"/>\n"
      "            <text x=\"30\" y=\"268\" fill=\"white\" font-family=\"system-ui\" "
      "font-size=\"14\">Card: {}</text>\n"
      "        </svg>",
      kSvgOpen, first.r, first.g, first.b, second.r, second.g, second.b, caption);
}

std::string no_preview_svg() {
  return fmt::format(
      "{}\n"
      "            <rect width=\"400\" height=\"300\" fill=\"#2d2d2d\"/>\n"
      "            <text x=\"200\" y=\"150\" fill=\"#666\" font-family=\"system-ui\" "
      "font-size=\"14\" text-anchor=\"middle\">No Preview</text>\n"
      "        </svg>",
      kSvgOpen);
}

std::string svg_data_url(std::string_view svg) {
  // sodium_init returns 1 when the library is already initialised, so repeated calls pass and only
  // a failure aborts.
  if (sodium_init() < 0) std::abort();
  // This length includes the terminating NUL: 3 input bytes give 5, of which 4 are kept.
  const std::size_t size = sodium_base64_encoded_len(svg.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string encoded(size, '\0');
  sodium_bin2base64(encoded.data(), size, reinterpret_cast<const unsigned char*>(svg.data()),
                    svg.size(), sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(size - 1);  // the terminating NUL
  return "data:image/svg+xml;base64," + encoded;
}

std::string card_window_label(std::string_view card_id) {
  return "card-webview-" + std::string(card_id);
}

}  // namespace ovex::app
