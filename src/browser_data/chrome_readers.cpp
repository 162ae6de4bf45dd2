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

struct DatabaseSource {
  std::string_view file_name;
  std::string_view temp_name;
  std::string_view copy_prefix;
  std::string_view open_prefix;
  std::string_view query;
};

constexpr DatabaseSource kHistorySource{
    "History", "ovex_history_temp.db", "Copy History DB: ", "Open History DB: ",
    "SELECT url, title, last_visit_time FROM urls ORDER BY last_visit_time DESC LIMIT 1000"};
constexpr DatabaseSource kLoginSource{
    "Login Data", "ovex_login_import_temp.db", "Copy Login Data: ", "Open Login Data: ",
    "SELECT origin_url, username_value, password_value FROM logins"};

// Reads every row of a profile database through its private copy. A row that does
// not convert is skipped; a failure while stepping ends the whole read with an
// error, because a list cut short would look like a complete import.
template <class Record>
Result<std::vector<Record>> read_profile_database(
    const std::string& profile_path, const DatabaseSource& source,
    const std::function<std::optional<Record>(const sqlite::Statement&)>& convert) {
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
  auto stmt = copied->db.prepare(source.query);
  if (!stmt) return fail("Prepare query: " + stmt.error());
  while (true) {
    auto row = stmt->step();
    if (!row) return fail("Query: " + row.error());
    if (!*row) break;
    if (auto record = convert(*stmt)) records.push_back(std::move(*record));
  }
  return records;
}

std::optional<ChromeHistoryEntry> history_row(const sqlite::Statement& stmt) {
  auto url = stmt.column_text(0);
  auto title = stmt.column_text(1);
  auto time = stmt.column_int64(2);
  if (!url || !title || !time) return std::nullopt;
  return ChromeHistoryEntry{std::move(*url), std::move(*title), *time};
}

std::optional<PasswordEntry> login_row(const sqlite::Statement& stmt) {
  // Only the kind of the stored password is looked at; its bytes are never read.
  if (!stmt.column_require_blob(2)) return std::nullopt;
  auto url = stmt.column_text(0);
  auto username = stmt.column_text(1);
  if (!url || !username) return std::nullopt;
  return PasswordEntry{std::move(*url), std::move(*username), std::string(kEncryptedPassword)};
}

std::optional<std::string> string_member(const SortedJson& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<ExtensionInfo> read_manifest(const fs::path& version_dir, const std::string& id) {
  fs::path manifest = version_dir / "manifest.json";
  if (!exists_following_links(manifest)) return std::nullopt;
  auto text = read_whole_file(manifest);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  SortedJson json = SortedJson::parse(*text, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  ExtensionInfo info;
  info.name = string_member(json, "name").value_or("Unknown");
  info.id = id;
  info.version = string_member(json, "version").value_or("0.0.0");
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

bool is_address_byte(unsigned char c) {
  return c >= 0x21 && c <= 0x7E;
}

}  // namespace

std::vector<ChromeBookmark> ChromeMigrationManager::extract_bookmarks(
    const std::string& profile_path) {
  std::vector<ChromeBookmark> out;
  auto document = read_bookmarks_document(fs::path(profile_path) / "Bookmarks");
  if (!document || !document->is_object()) return out;
  auto roots = document->find("roots");
  if (roots == document->end() || !roots->is_object()) return out;
  for (const char* root : {"bookmark_bar", "other", "synced"}) {
    auto node = roots->find(root);
    if (node != roots->end()) parse_bookmark_node(*node, "", out);
  }
  return out;
}

void ChromeMigrationManager::parse_bookmark_node(const SortedJson& node, const std::string& folder,
                                                 std::vector<ChromeBookmark>& out) {
  auto type = string_member(node, "type");
  if (!type) return;
  if (*type == "folder") {
    std::string name = string_member(node, "name").value_or("Unknown");
    std::string path = folder.empty() ? name : folder + "/" + name;
    auto children = node.find("children");
    if (children != node.end() && children->is_array()) {
      for (const auto& child : *children) parse_bookmark_node(child, path, out);
    }
  } else if (*type == "url") {
    auto name = string_member(node, "name");
    auto url = string_member(node, "url");
    if (name && url) out.push_back(ChromeBookmark{std::move(*name), std::move(*url), folder});
  }
}

Result<std::vector<ChromeHistoryEntry>> ChromeMigrationManager::extract_history(
    const std::string& profile_path) {
  return read_profile_database<ChromeHistoryEntry>(profile_path, kHistorySource, history_row);
}

Result<std::vector<PasswordEntry>> ChromeMigrationManager::extract_passwords(
    const std::string& profile_path) {
  return read_profile_database<PasswordEntry>(profile_path, kLoginSource, login_row);
}

Result<std::vector<ExtensionInfo>> ChromeMigrationManager::check_extensions(
    const std::string& profile_path) {
  fs::path dir = fs::path(profile_path) / "Extensions";
  std::vector<ExtensionInfo> out;
  if (!exists_following_links(dir)) return out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ec.message());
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
      if (auto info = read_manifest(versions->path(), id)) {
        out.push_back(std::move(*info));
        break;
      }
    }
  }
  // Reading an entry of the listing failed: the whole check fails with that error.
  if (ec) return fail(ec.message());
  return out;
}

void ChromeMigrationManager::scan_tab_bytes(std::string_view bytes, std::string_view search_marker,
                                            std::vector<ChromeHistoryEntry>& out) {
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
    std::string address(bytes.substr(i, e - i));
    if (address.find(search_marker) == std::string::npos && seen.insert(address).second) {
      out.push_back(ChromeHistoryEntry{std::move(address), "Recovered Tab", 0});
    }
    i = e + 1;
  }
}

std::vector<ChromeHistoryEntry> ChromeMigrationManager::extract_tabs(
    const std::string& profile_path, std::string_view search_marker) {
  std::vector<ChromeHistoryEntry> out;
  for (const fs::path& file : tab_state_files(profile_path)) {
    if (!exists_following_links(file)) continue;
    auto bytes = read_whole_file(file);
    if (!bytes || bytes->size() < 8) continue;
    scan_tab_bytes(*bytes, search_marker, out);
  }
  return out;
}

}  // namespace ovex::browser_data::migration
