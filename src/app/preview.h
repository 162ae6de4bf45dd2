#pragma once

#include <array>
#include <string>
#include <string_view>

namespace ovex::app {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// The two gradient colours of a card's thumbnail, derived from its id so that
// a card keeps its colours from run to run.
std::array<Rgb, 2> preview_colors(std::string_view card_id);

// The generated thumbnail of an open card, and the one of a card without a window.
std::string card_preview_svg(std::string_view card_id);
std::string no_preview_svg();

// "data:image/svg+xml;base64," and the standard Base64 of the text.
std::string svg_data_url(std::string_view svg);

// The label under which a card's window lives.
std::string card_window_label(std::string_view card_id);

}  // namespace ovex::app
