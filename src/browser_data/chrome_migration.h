#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace ovex::browser_data::migration {

// What an import left out and why, one text each, every one naming its file, so
// that the page can say so instead of showing a short list as complete.
using Skipped = std::vector<std::string>;

// Every record is written with its members in field order for the plain lists, and
// as a sorted value tree inside the combined import answers.
struct ChromeProfile {
  std::string name;
  std::string path;
  std::uint32_t bookmarks_count = 0;
  std::uint32_t passwords_count = 0;
  std::uint32_t extensions_count = 0;
  // Files that could not be counted; written as "skipped" only when there are any.
  Skipped skipped;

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

// Bounds on what an import reads. Every file is a regular file no larger than
// its bound; anything past a bound is left out and named in the answer.
inline constexpr std::uint64_t kMaxBookmarksFileBytes = 256u << 20;
inline constexpr std::uint64_t kMaxManifestBytes = 1u << 20;
inline constexpr std::uint64_t kMaxTabFileBytes = 64u << 20;
// A database together with its -wal or -journal file.
inline constexpr std::uint64_t kMaxDatabaseBytes = 1u << 30;
// One text in the Bookmarks file as written, escapes and all.
inline constexpr std::size_t kMaxBookmarksTokenBytes = 16u << 20;
// Folders that hold a bookmark, counted from its root folder; one inside more
// than this many is left out.
inline constexpr std::size_t kMaxBookmarkFolderDepth = 1000;
// Bookmark nodes held while the file is read, and the bytes of their texts.
inline constexpr std::size_t kMaxBookmarkNodes = 200000;
inline constexpr std::size_t kMaxBookmarkNodeBytes = 64u << 20;

// Bounds on what an import answers with, for each kind of record: a record with
// a longer field is left out, and so is every record past the first
// kMaxRecordsPerKind or kMaxBytesPerKind of its kind.
inline constexpr std::size_t kMaxAddressBytes = 2u << 20;
inline constexpr std::size_t kMaxTextBytes = 64u << 10;
inline constexpr std::size_t kMaxRecordsPerKind = 100000;
inline constexpr std::size_t kMaxBytesPerKind = 32u << 20;
// How deep an extension's manifest may nest.
inline constexpr std::size_t kMaxManifestDepth = 128;

// Admits the records of one kind into an answer while they fit, and says what it
// left out.
class RecordBudget {
 public:
  // `source` names the file the records come from, `noun` what they are
  // ("history entries").
  RecordBudget(std::string source, std::string noun)
      : source_(std::move(source)), noun_(std::move(noun)) {}

  // Whether a record with these fields may join; a record refused is counted.
  bool admit(std::initializer_list<std::string_view> addresses,
             std::initializer_list<std::string_view> texts);
  // Counts a record that was left out because a field was too long to read.
  void refuse_oversized() { ++oversized_; }
  // Counts records that were left out unread because the kind was full.
  void refuse_past_budget(std::size_t records) { past_budget_ += records; }
  void note_into(Skipped* skipped) const;

 private:
  std::string source_;
  std::string noun_;
  std::size_t records_ = 0;
  std::size_t bytes_ = 0;
  std::size_t oversized_ = 0;
  std::size_t past_budget_ = 0;
};

// Reads Chrome and Chromium profiles without changing them. It holds nothing; each
// operation starts from the file system. SQLite files are only ever read from a
// private copy (see PrivateCopy). Every reader notes in `skipped`, when given,
// each file it could not read and each record it left out, with the reason.
class ChromeMigrationManager {
 public:
  // Profiles under the home directory (HOME, else the account database).
  static std::vector<ChromeProfile> discover_profiles();
  // The same, for an explicit home directory text; no home gives no profiles.
  static std::vector<ChromeProfile> discover_profiles_in(const std::optional<std::string>& home);

  // Every object typed "url" anywhere in the Bookmarks file, however deep (up
  // to the bound on folders) and whatever holds it.
  static std::uint32_t count_bookmarks(const std::string& profile_path, Skipped* skipped = nullptr);
  static std::uint32_t count_passwords(const std::string& profile_path, Skipped* skipped = nullptr);
  static std::uint32_t count_extensions(const std::string& profile_path,
                                        Skipped* skipped = nullptr);

  static std::vector<ChromeBookmark> extract_bookmarks(const std::string& profile_path,
                                                       Skipped* skipped = nullptr);
  // The same, failing with the file's name and the reason when the Bookmarks
  // file is there but could not be read as a file at all.
  static Result<std::vector<ChromeBookmark>> read_bookmarks(const std::string& profile_path,
                                                            Skipped* skipped = nullptr);
  static Result<std::vector<ChromeHistoryEntry>> extract_history(const std::string& profile_path,
                                                                 Skipped* skipped = nullptr);
  static Result<std::vector<PasswordEntry>> extract_passwords(const std::string& profile_path,
                                                              Skipped* skipped = nullptr);
  static Result<std::vector<ExtensionInfo>> check_extensions(const std::string& profile_path,
                                                             Skipped* skipped = nullptr);
  static std::vector<ChromeHistoryEntry> extract_tabs(
      const std::string& profile_path, std::string_view search_marker = kSearchResultsMarker,
      Skipped* skipped = nullptr);
  // Scans one tab-state file's bytes, appending new addresses to `out` while
  // `budget` (when given) admits them.
  static void scan_tab_bytes(std::string_view bytes, std::string_view search_marker,
                             std::vector<ChromeHistoryEntry>& out, RecordBudget* budget = nullptr);
};

// Splits one CSV line into fields; double quotes group, a doubled quote inside
// quotes is a literal quote. Never fails.
std::vector<std::string> parse_csv_line(std::string_view line);

// Parses outside JSON that our walkers descend into, refusing documents nested
// deeper than `max_depth` as well as invalid ones.
std::optional<SortedJson> parse_json_bounded(std::string_view text, std::size_t max_depth);

}  // namespace ovex::browser_data::migration
