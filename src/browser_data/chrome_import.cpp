#include "browser_data/chrome_import.h"

#include "browser_data/chrome_migration.h"
#include "browser_data/text.h"

namespace ovex::browser_data::migration {

namespace {

template <class Record>
Json plain_list(const std::vector<Record>& records) {
  Json list = Json::array();
  for (const auto& r : records) list.push_back(r.to_json());
  return list;
}

template <class Record>
SortedJson sorted_list(const std::vector<Record>& records) {
  SortedJson list = SortedJson::array();
  for (const auto& r : records) list.push_back(r.to_sorted_json());
  return list;
}

template <class Record>
void put_list(SortedJson& answer, const std::string& key, const std::vector<Record>& records) {
  answer[key] = sorted_list(records);
  answer[key + "_count"] = records.size();
}

}  // namespace

Json discover_chrome_profiles() {
  Json list = Json::array();
  for (const auto& profile : ChromeMigrationManager::discover_profiles()) {
    list.push_back(profile.to_json());
  }
  return list;
}

Result<Json> import_chrome_passwords(const std::string& profile_path) {
  auto passwords = ChromeMigrationManager::extract_passwords(profile_path);
  if (!passwords) return fail(passwords.error());
  return plain_list(*passwords);
}

Json import_chrome_bookmarks(const std::string& profile_path) {
  return plain_list(ChromeMigrationManager::extract_bookmarks(profile_path));
}

Result<Json> check_chrome_extensions(const std::string& profile_path) {
  auto extensions = ChromeMigrationManager::check_extensions(profile_path);
  if (!extensions) return fail(extensions.error());
  return plain_list(*extensions);
}

Result<SortedJson> migrate_chrome_data(const std::string& profile_path) {
  auto history = ChromeMigrationManager::extract_history(profile_path);
  if (!history) return fail(history.error());
  auto bookmarks = ChromeMigrationManager::extract_bookmarks(profile_path);
  auto tabs = ChromeMigrationManager::extract_tabs(profile_path);
  SortedJson answer = SortedJson::object();
  put_list(answer, "history", *history);
  put_list(answer, "bookmarks", bookmarks);
  put_list(answer, "tabs", tabs);
  return answer;
}

Result<SortedJson> import_chrome_full(const std::string& profile_path) {
  auto history = ChromeMigrationManager::extract_history(profile_path);
  if (!history) return fail(history.error());
  auto bookmarks = ChromeMigrationManager::extract_bookmarks(profile_path);
  auto passwords = ChromeMigrationManager::extract_passwords(profile_path);
  if (!passwords) return fail(passwords.error());
  auto extensions = ChromeMigrationManager::check_extensions(profile_path);
  if (!extensions) return fail(extensions.error());
  auto tabs = ChromeMigrationManager::extract_tabs(profile_path);
  SortedJson answer = SortedJson::object();
  put_list(answer, "history", *history);
  put_list(answer, "bookmarks", bookmarks);
  put_list(answer, "passwords", *passwords);
  put_list(answer, "extensions", *extensions);
  put_list(answer, "tabs", tabs);
  return answer;
}

Json import_passwords_csv(std::string_view csv_content) {
  Json list = Json::array();
  bool header = true;
  std::size_t start = 0;
  while (start < csv_content.size()) {
    std::size_t end = csv_content.find('\n', start);
    std::string_view line = end == std::string_view::npos ? csv_content.substr(start)
                                                          : csv_content.substr(start, end - start);
    start = end == std::string_view::npos ? csv_content.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (header) {
      // The first line is taken as the header whatever it holds.
      header = false;
      continue;
    }
    line = trim_unicode_whitespace(line);
    if (line.empty()) continue;
    auto fields = parse_csv_line(line);
    if (fields.size() < 4) continue;
    list.push_back(PasswordEntry{fields[1], fields[2], fields[3]}.to_json());
  }
  return list;
}

}  // namespace ovex::browser_data::migration
