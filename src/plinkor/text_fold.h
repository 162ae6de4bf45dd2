#pragma once

#include <string>
#include <string_view>

namespace ovex::plinkor {

// The full Unicode lower-case mapping (one character may become several, and a
// final sigma is told from a medial one), as the searches compare texts.
std::string fold_lower(std::string_view text);

// Whether `text`, folded, holds `folded_query`; the empty query is in every text.
bool folded_contains(std::string_view text, std::string_view folded_query);

}  // namespace ovex::plinkor
