#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <unordered_set>

#include "browser_data/chrome_files.h"
#include "browser_data/chrome_migration.h"
#include "browser_data/text.h"

namespace ovex::browser_data::migration {

namespace fs = std::filesystem;

namespace {

// A profile database and the two queries that read it: the first picks the
// rows (only their row ids, so that no sort ever holds whole rows), the second
// fetches one row at a time by its id, so that a row too large to read costs
// only itself.
struct DatabaseSource {
  std::string_view file_name;
  std::string_view temp_name;
  std::string_view copy_prefix;
  std::string_view open_prefix;
  std::string_view table;
  std::string_view pick;
  std::string_view fetch;
  std::string_view noun;
};

constexpr DatabaseSource kHistorySource{
    "History",
    "ovex_history_temp.db",
    "Copy History DB: ",
    "Open History DB: ",
    "urls",
    "SELECT rowid FROM urls ORDER BY last_visit_time DESC LIMIT 1000",
    "SELECT url, title, last_visit_time FROM urls WHERE rowid = ?1",
    "history entries"};
// The row ids come in the table's stored order, which is what a plain scan of
// the table gives; ordering by rowid keeps SQLite from scanning an index instead.
constexpr DatabaseSource kLoginSource{
    "Login Data",
    "ovex_login_import_temp.db",
    "Copy Login Data: ",
    "Open Login Data: ",
    "logins",
    "SELECT rowid FROM logins ORDER BY rowid",
    "SELECT origin_url, username_value, typeof(password_value) = 'blob' FROM logins "
    "WHERE rowid = ?1",
    "logins"};

// Reads the rows of a profile database through its private copy. A row that does
// not convert or does not fit the answer is skipped; a failure while stepping
// ends the whole read with an error, because a list cut short would look like a
// complete import.
template <class Record>
Result<std::vector<Record>> read_profile_database(
    const std::string& profile_path, const DatabaseSource& source,
    const std::function<std::optional<Record>(const sqlite::Statement&, RecordBudget&)>& convert,
    Skipped* skipped) {
  fs::path file = fs::path(profile_path) / source.file_name;
  std::vector<Record> records;
  if (!exists_following_links(file)) return records;
  auto copied = CopiedDatabase::open(file, source.temp_name);
  if (!copied) {
    const auto& error = copied.error();
    auto prefix =
        error.stage == CopiedDatabase::Stage::Copy ? source.copy_prefix : source.open_prefix;
    return fail(std::string(prefix) + error.text);
  }
  if (auto table = copied->require_table(source.table); !table) {
    return fail("Prepare query: " + table.error());
  }
  auto pick = copied->db.prepare(source.pick);
  if (!pick) return fail("Prepare query: " + copied->failure_text(pick.error()));
  auto fetch = copied->db.prepare(source.fetch);
  if (!fetch) return fail("Prepare query: " + copied->failure_text(fetch.error()));

  RecordBudget budget(file.string(), std::string(source.noun));
  std::vector<std::int64_t> ids;
  std::size_t beyond = 0;
  while (true) {
    auto row = pick->step();
    if (!row) return fail("Query: " + copied->failure_text(row.error()));
    if (!*row) break;
    // Rows past what an answer holds are only counted, for the note.
    if (ids.size() == kMaxRecordsPerKind) {
      ++beyond;
      continue;
    }
    if (auto id = pick->column_int64(0)) ids.push_back(*id);
  }
  budget.refuse_past_budget(beyond);
  for (std::int64_t id : ids) {
    fetch->reset();
    if (auto bound = fetch->bind(1, id); !bound) return fail("Query: " + bound.error());
    auto row = fetch->step();
    if (!row && copied->db.last_error_code() == SQLITE_TOOBIG && !copied->db.budget_stop()) {
      budget.refuse_oversized();
      continue;
    }
    if (!row) return fail("Query: " + copied->failure_text(row.error()));
    if (!*row) continue;
    if (auto record = convert(*fetch, budget)) records.push_back(std::move(*record));
  }
  budget.note_into(skipped);
  return records;
}

std::optional<ChromeHistoryEntry> history_row(const sqlite::Statement& stmt, RecordBudget& budget) {
  auto url = stmt.column_text(0);
  auto title = stmt.column_text(1);
  auto time = stmt.column_int64(2);
  if (!url || !title || !time || !budget.admit({*url}, {*title})) return std::nullopt;
  return ChromeHistoryEntry{std::move(*url), std::move(*title), *time};
}

std::optional<PasswordEntry> login_row(const sqlite::Statement& stmt, RecordBudget& budget) {
  // Only the kind of the stored password is looked at; its bytes are never read.
  auto is_blob = stmt.column_int64(2);
  if (!is_blob || *is_blob != 1) return std::nullopt;
  auto url = stmt.column_text(0);
  auto username = stmt.column_text(1);
  if (!url || !username || !budget.admit({*url}, {*username})) return std::nullopt;
  return PasswordEntry{std::move(*url), std::move(*username), std::string(kEncryptedPassword)};
}

std::optional<std::string> string_member(const SortedJson& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The extension described by one version directory's manifest, or nothing when
// the manifest is missing, unreadable or not JSON (the reason noted, but for a
// missing one), so that the next version is tried.
std::optional<ExtensionInfo> read_manifest(const fs::path& version_dir, const std::string& id,
                                           Skipped* skipped) {
  fs::path manifest = version_dir / "manifest.json";
  auto text = read_bounded_file(manifest, kMaxManifestBytes);
  if (!text) {
    note_unreadable(text.error(), skipped);
    return std::nullopt;
  }
  auto json = is_valid_utf8(*text) ? parse_json_bounded(*text, kMaxManifestDepth) : std::nullopt;
  if (!json) {
    note(skipped, manifest.string() + ": not valid JSON");
    return std::nullopt;
  }
  ExtensionInfo info;
  info.name = string_member(*json, "name").value_or("Unknown");
  info.id = id;
  info.version = string_member(*json, "version").value_or("0.0.0");
  info.compatible = true;
  return info;
}

constexpr std::array<std::string_view, 4> kTabFiles = {"Current Session", "Last Session",
                                                       "Current Tabs", "Last Tabs"};

// Current Chromium keeps its tab state in the Sessions folder as Session_<n> and
// Tabs_<n>, where n is the time the file was started; the one with the greatest n
// of each kind holds the state written last.
constexpr std::array<std::string_view, 2> kNumberedTabPrefixes = {"Session_", "Tabs_"};

std::optional<fs::path> newest_numbered_file(const fs::path& dir, std::string_view prefix) {
  std::optional<fs::path> newest;
  std::uint64_t newest_number = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    std::string_view digits = std::string_view(name).substr(prefix.size());
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) continue;
    if (!newest || number > newest_number) {
      newest = it->path();
      newest_number = number;
    }
  }
  return newest;
}

// The tab-state files of a profile in reading order: the fixed names older
// versions write, then the newest numbered files of the Sessions folder.
std::vector<fs::path> tab_state_files(const fs::path& profile) {
  std::vector<fs::path> files;
  for (std::string_view name : kTabFiles) files.push_back(profile / name);
  for (std::string_view prefix : kNumberedTabPrefixes) {
    if (auto file = newest_numbered_file(profile / "Sessions", prefix)) files.push_back(*file);
  }
  return files;
}

// Addresses remembered to tell repeats, those taken and those left out alike.
constexpr std::size_t kMaxSeenTabs = 2 * kMaxRecordsPerKind;

bool is_address_byte(unsigned char c) {
  return c >= 0x21 && c <= 0x7E;
}

}  // namespace

Result<std::vector<ChromeHistoryEntry>> ChromeMigrationManager::extract_history(
    const std::string& profile_path, Skipped* skipped) {
  return read_profile_database<ChromeHistoryEntry>(profile_path, kHistorySource, history_row,
                                                   skipped);
}

Result<std::vector<PasswordEntry>> ChromeMigrationManager::extract_passwords(
    const std::string& profile_path, Skipped* skipped) {
  return read_profile_database<PasswordEntry>(profile_path, kLoginSource, login_row, skipped);
}

Result<std::vector<ExtensionInfo>> ChromeMigrationManager::check_extensions(
    const std::string& profile_path, Skipped* skipped) {
  fs::path dir = fs::path(profile_path) / "Extensions";
  std::vector<ExtensionInfo> out;
  if (!exists_following_links(dir)) return out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ec.message());
  RecordBudget budget(dir.string(), "extensions");
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_error;
    if (!fs::is_directory(it->path(), kind_error)) continue;
    std::string id = lossy_utf8(it->path().filename().native());
    std::error_code inner_error;
    fs::directory_iterator versions(it->path(), inner_error);
    if (inner_error) continue;
    for (; versions != fs::directory_iterator(); versions.increment(inner_error)) {
      if (inner_error) break;
      auto info = read_manifest(versions->path(), id, skipped);
      if (!info) continue;
      if (budget.admit({}, {info->name, info->id, info->version})) out.push_back(std::move(*info));
      break;
    }
  }
  // Reading an entry of the listing failed: the whole check fails with that error.
  if (ec) return fail(ec.message());
  budget.note_into(skipped);
  return out;
}

void ChromeMigrationManager::scan_tab_bytes(std::string_view bytes, std::string_view search_marker,
                                            std::vector<ChromeHistoryEntry>& out,
                                            RecordBudget* budget) {
  // A tab file can hold tens of thousands of addresses; comparing each new one
  // with every one taken would make the scan quadratic.
  std::unordered_set<std::string> seen;
  for (const auto& entry : out) seen.insert(entry.url);
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i + 8 <= n) {
    bool starts =
        bytes.compare(i, 7, "http://") == 0 || (i + 8 < n && bytes.compare(i, 8, "https://") == 0);
    if (!starts) {
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e < n && is_address_byte(static_cast<unsigned char>(bytes[e]))) ++e;
    std::string_view address = bytes.substr(i, e - i);
    if (address.find(search_marker) == std::string_view::npos) {
      auto [at, fresh] = seen.emplace(address);
      if (fresh && (budget == nullptr || budget->admit({address}, {}))) {
        out.push_back(ChromeHistoryEntry{*at, "Recovered Tab", 0});
      } else if (fresh && seen.size() > kMaxSeenTabs) {
        // Left out and no longer remembered: a later repeat is counted again.
        seen.erase(at);
      }
    }
    i = e + 1;
  }
}

std::vector<ChromeHistoryEntry> ChromeMigrationManager::extract_tabs(
    const std::string& profile_path, std::string_view search_marker, Skipped* skipped) {
  std::vector<ChromeHistoryEntry> out;
  RecordBudget budget(profile_path, "tabs");
  for (const fs::path& file : tab_state_files(profile_path)) {
    auto bytes = read_bounded_file(file, kMaxTabFileBytes);
    if (!bytes) {
      note_unreadable(bytes.error(), skipped);
      continue;
    }
    if (bytes->size() < 8) continue;
    scan_tab_bytes(*bytes, search_marker, out, &budget);
  }
  budget.note_into(skipped);
  return out;
}

}  // namespace ovex::browser_data::migration
