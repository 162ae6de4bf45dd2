#pragma once

#include <string>
#include <string_view>

#include "core/text.h"

namespace ovex::browser_data {

using ovex::is_valid_utf8;

// Replaces every ill-formed sequence by U+FFFD, the way file names and directory
// entries are turned into the texts the page receives.
std::string lossy_utf8(std::string_view bytes);

// Removes Unicode white space (White_Space property) from both ends of valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace ovex::browser_data
