/*
 * Turns what ChromeMigrationManager reads from a profile into the JSON answers of the import
 * commands. Commands for a single kind of record copy them into a plain list, while the two
 * combined ones send theirs through a CombinedAnswer, which also owns the notes the readers write.
 * Its finish must come last, since it picks up those notes and moves the members out. A failed
 * read of history, passwords or extensions returns at once and drops what was gathered before it.
 * The CSV import touches no profile and works on the given text alone.
 */
#include "browser_data/chrome_import.h"

#include <map>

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

// Records in key order, each given up as soon as it is written, so that the
// records and their answer are never both held whole.
template <class Record>
Json sorted_list(std::vector<Record>& records) {
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(records.size());
  for (auto& record : records) {
    list.push_back(Json(record.to_sorted_json()));
    record = Record{};
  }
  records = {};
  return list;
}

// A combined answer: its members are added in any order and written sorted.
class CombinedAnswer {
 public:
  template <class Record>
  void put(const std::string& key, std::vector<Record>& records) {
    // Counted before sorted_list runs, because that empties the vector and the count would then be
    // 0.
    members_[key + "_count"] = records.size();
    members_[key] = sorted_list(records);
  }
  Skipped* skipped() { return &skipped_; }

  Json finish() {
    if (!skipped_.empty()) members_["skipped"] = skipped_;
    Json answer = Json::object();
    // Walking the map gives key order; for migrate_chrome_data with something left out that is
    // bookmarks, bookmarks_count, history, history_count, skipped, tabs, tabs_count.
    for (auto& [key, value] : members_) answer[key] = std::move(value);
    return answer;
  }

 private:
  std::map<std::string, Json> members_;
  Skipped skipped_;
};

}  // namespace

Json discover_chrome_profiles() {
  Json list = Json::array();
  for (const auto& profile : ChromeMigrationManager::discover_profiles()) {
    list.push_back(profile.to_json());
  }
  return list;
}

// A profile without Login Data gives an empty list, not an error. Each record carries the
// kEncryptedPassword text in place of the stored value.
Result<Json> import_chrome_passwords(const std::string& profile_path) {
  auto passwords = ChromeMigrationManager::extract_passwords(profile_path);
  if (!passwords) return fail(passwords.error());
  return plain_list(*passwords);
}

Result<Json> import_chrome_bookmarks(const std::string& profile_path) {
  // A plain list has no room for notes, so a Bookmarks file that could not be
  // read at all fails the command with its name rather than answer as empty.
  auto bookmarks = ChromeMigrationManager::read_bookmarks(profile_path);
  if (!bookmarks) return fail(bookmarks.error());
  return plain_list(*bookmarks);
}

Result<Json> check_chrome_extensions(const std::string& profile_path) {
  auto extensions = ChromeMigrationManager::check_extensions(profile_path);
  if (!extensions) return fail(extensions.error());
  return plain_list(*extensions);
}

Result<Json> migrate_chrome_data(const std::string& profile_path) {
  CombinedAnswer answer;
  // Only history can fail this command; the bookmark and tab readers return no error and leave
  // what they could not read to the notes.
  auto history = ChromeMigrationManager::extract_history(profile_path, answer.skipped());
  if (!history) return fail(history.error());
  answer.put("history", *history);
  auto bookmarks = ChromeMigrationManager::extract_bookmarks(profile_path, answer.skipped());
  answer.put("bookmarks", bookmarks);
  auto tabs =
      ChromeMigrationManager::extract_tabs(profile_path, kSearchResultsMarker, answer.skipped());
  answer.put("tabs", tabs);
  return answer.finish();
}

Result<Json> import_chrome_full(const std::string& profile_path) {
  CombinedAnswer answer;
  auto history = ChromeMigrationManager::extract_history(profile_path, answer.skipped());
  if (!history) return fail(history.error());
  answer.put("history", *history);
  auto bookmarks = ChromeMigrationManager::extract_bookmarks(profile_path, answer.skipped());
  answer.put("bookmarks", bookmarks);
  auto passwords = ChromeMigrationManager::extract_passwords(profile_path, answer.skipped());
  if (!passwords) return fail(passwords.error());
  answer.put("passwords", *passwords);
  auto extensions = ChromeMigrationManager::check_extensions(profile_path, answer.skipped());
  if (!extensions) return fail(extensions.error());
  answer.put("extensions", *extensions);
  auto tabs =
      ChromeMigrationManager::extract_tabs(profile_path, kSearchResultsMarker, answer.skipped());
  answer.put("tabs", tabs);
  return answer.finish();
}

Json import_passwords_csv(std::string_view csv_content) {
  Json list = Json::array();
  bool header = true;
  std::size_t start = 0;
  while (start < csv_content.size()) {
    std::size_t end = csv_content.find('\n', start);
    std::string_view line = end == std::string_view::npos ? csv_content.substr(start)
                                                          : csv_content.substr(start, end - start);
    // Moves on before the line is examined, so that each continue below still advances. In "h\nx"
    // the newline is at 1 and start becomes 2; the last line has none, so start becomes 3, the
    // size, and the loop ends.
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
    // Field 0 is not used and fields past the fourth are ignored: a,b,c,d gives url b, username c
    // and password d, while a,b,c is dropped.
    if (fields.size() < 4) continue;
    list.push_back(PasswordEntry{fields[1], fields[2], fields[3]}.to_json());
  }
  return list;
}

}  // namespace ovex::browser_data::migration
