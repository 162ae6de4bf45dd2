#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace ovex::app {

// A name in Unicode's composed normal form (NFC), so that two names that look
// the same are the same bytes. A text that is not UTF-8 is kept as it is.
std::string composed_name(std::string_view name);

// `name` with each control character (a line feed, a tab, C1 codes) made
// an underscore, which a file manager shows where the character stood: a
// name that breaks a line would hide what follows, its extension included.
std::string visible_name(std::string_view name);

// `name` cut to at most `max_bytes` bytes between two characters as a reader
// sees them (a letter and its accents stay together), its extension kept
// when it has a short one.
std::string shortened_name(const std::string& name, std::size_t max_bytes);

// The composed names of the entries of `directory` (none when it cannot be
// read), to tell whether a name is taken by one that only looks different.
std::set<std::string> composed_entries(const std::filesystem::path& directory);

}  // namespace ovex::app
