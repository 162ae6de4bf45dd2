#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace ovex::browser_data::migration {

// Every record is written with its members in field order for the plain lists, and
// as a sorted value tree inside the combined import answers.
struct ChromeProfile {
  std::string name;
  std::string path;
  std::uint32_t bookmarks_count = 0;
  std::uint32_t passwords_count = 0;
  std::uint32_t extensions_count = 0;

  Json to_json() const;
};

struct ChromeBookmark {
  std::string name;
  std::string url;
  std::string folder;

  Json to_json() const;
  SortedJson to_sorted_json() const;
};

struct ChromeHistoryEntry {
  std::string url;
  std::string title;
  std::int64_t last_visit_time = 0;

  Json to_json() const;
  SortedJson to_sorted_json() const;
};

struct PasswordEntry {
  std::string url;
  std::string username;
  std::string password;

  Json to_json() const;
  SortedJson to_sorted_json() const;
};

struct ExtensionInfo {
  std::string name;
  std::string id;
  std::string version;
  bool compatible = true;

  Json to_json() const;
  SortedJson to_sorted_json() const;
};

// Stands in for every password read from a profile: the stored values are never
// decrypted, decoded or handed on.
inline constexpr std::string_view kEncryptedPassword = "<encrypted>";

// Tabs whose address contains this are Google search result pages and are skipped.
inline constexpr std::string_view kSearchResultsMarker = "google.com/search";

// A Bookmarks document nested deeper than this is treated as unreadable, so the
// recursive walkers below can never exhaust the stack on a hostile file.
inline constexpr std::size_t kMaxBookmarksDepth = 128;

// Reads Chrome and Chromium profiles without changing them. It holds nothing; each
// operation starts from the file system. SQLite files are only ever read from a
// private copy (see PrivateCopy).
class ChromeMigrationManager {
 public:
  // Profiles under the home directory (HOME, else the account database).
  static std::vector<ChromeProfile> discover_profiles();
  // The same, for an explicit home directory text; no home gives no profiles.
  static std::vector<ChromeProfile> discover_profiles_in(const std::optional<std::string>& home);

  static std::uint32_t count_bookmarks(const std::string& profile_path);
  static std::uint32_t count_recursive(const SortedJson& value);
  static std::uint32_t count_passwords(const std::string& profile_path);
  static std::uint32_t count_extensions(const std::string& profile_path);

  static std::vector<ChromeBookmark> extract_bookmarks(const std::string& profile_path);
  static void parse_bookmark_node(const SortedJson& node, const std::string& folder,
                                  std::vector<ChromeBookmark>& out);
  static Result<std::vector<ChromeHistoryEntry>> extract_history(const std::string& profile_path);
  static Result<std::vector<PasswordEntry>> extract_passwords(const std::string& profile_path);
  static Result<std::vector<ExtensionInfo>> check_extensions(const std::string& profile_path);
  static std::vector<ChromeHistoryEntry> extract_tabs(
      const std::string& profile_path, std::string_view search_marker = kSearchResultsMarker);
  // Scans one tab-state file's bytes, appending new addresses to `out`.
  static void scan_tab_bytes(std::string_view bytes, std::string_view search_marker,
                             std::vector<ChromeHistoryEntry>& out);
};

// Splits one CSV line into fields; double quotes group, a doubled quote inside
// quotes is a literal quote. Never fails.
std::vector<std::string> parse_csv_line(std::string_view line);

// Parses outside JSON that our walkers descend into, refusing documents nested
// deeper than `max_depth` as well as invalid ones.
std::optional<SortedJson> parse_json_bounded(std::string_view text, std::size_t max_depth);

}  // namespace ovex::browser_data::migration
