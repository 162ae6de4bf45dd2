#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace ovex::browser_data::migration {

// Bodies of the import commands. Plain lists keep each record's field order; the
// combined answers hold their members, and each record's, sorted by key, with a
// member "skipped" (the files and records left out, and why) when anything was.
Json discover_chrome_profiles();
Result<Json> import_chrome_passwords(const std::string& profile_path);
Result<Json> import_chrome_bookmarks(const std::string& profile_path);
Result<Json> check_chrome_extensions(const std::string& profile_path);
Result<Json> migrate_chrome_data(const std::string& profile_path);
Result<Json> import_chrome_full(const std::string& profile_path);
// The passwords of the CSV travel back in the answer and nowhere else.
Json import_passwords_csv(std::string_view csv_content);

}  // namespace ovex::browser_data::migration
