#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ovex::browser_data::settings {

// The front end's settings document, kept as opaque text in "settings.json" in the
// application data directory.
std::filesystem::path get_settings_path(const std::filesystem::path& data_dir);

Result<std::string> load_settings(const std::filesystem::path& data_dir);

// Replaces the file as a whole: the text goes to a new file beside it that is
// flushed and then renamed over the old one, so a crash or a full disk leaves
// either the old settings or the new ones, never a torn file.
Result<void> save_settings(const std::filesystem::path& data_dir, std::string_view settings);

// The member under which the page keeps the DNS provider chosen in Settings.
inline constexpr std::string_view kDnsProviderKey = "dns_provider";

// The DNS provider the page kept in the document, which the program uses from
// the start so that the choice holds across restarts; nothing when there is
// no document, it is not a JSON object or it names no provider as text.
std::optional<std::string> saved_dns_provider(const std::filesystem::path& data_dir);

}  // namespace ovex::browser_data::settings
