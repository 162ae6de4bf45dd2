#include "browser_data/chrome_migration.h"

namespace ovex::browser_data::migration {

namespace {

// Members are set in field order; an ordered value keeps that order and a sorted
// one puts them in key order, so one builder serves both answer forms.
template <class J>
J bookmark_json(const ChromeBookmark& b) {
  J j = J::object();
  j["name"] = b.name;
  j["url"] = b.url;
  j["folder"] = b.folder;
  return j;
}

template <class J>
J history_json(const ChromeHistoryEntry& e) {
  J j = J::object();
  j["url"] = e.url;
  j["title"] = e.title;
  j["last_visit_time"] = e.last_visit_time;
  return j;
}

template <class J>
J password_json(const PasswordEntry& p) {
  J j = J::object();
  j["url"] = p.url;
  j["username"] = p.username;
  j["password"] = p.password;
  return j;
}

template <class J>
J extension_json(const ExtensionInfo& e) {
  J j = J::object();
  j["name"] = e.name;
  j["id"] = e.id;
  j["version"] = e.version;
  j["compatible"] = e.compatible;
  return j;
}

}  // namespace

Json ChromeProfile::to_json() const {
  Json j = Json::object();
  j["name"] = name;
  j["path"] = path;
  j["bookmarks_count"] = bookmarks_count;
  j["passwords_count"] = passwords_count;
  j["extensions_count"] = extensions_count;
  if (!skipped.empty()) j["skipped"] = skipped;
  return j;
}

Json ChromeBookmark::to_json() const {
  return bookmark_json<Json>(*this);
}
SortedJson ChromeBookmark::to_sorted_json() const {
  return bookmark_json<SortedJson>(*this);
}
Json ChromeHistoryEntry::to_json() const {
  return history_json<Json>(*this);
}
SortedJson ChromeHistoryEntry::to_sorted_json() const {
  return history_json<SortedJson>(*this);
}
Json PasswordEntry::to_json() const {
  return password_json<Json>(*this);
}
SortedJson PasswordEntry::to_sorted_json() const {
  return password_json<SortedJson>(*this);
}
Json ExtensionInfo::to_json() const {
  return extension_json<Json>(*this);
}
SortedJson ExtensionInfo::to_sorted_json() const {
  return extension_json<SortedJson>(*this);
}

std::vector<std::string> parse_csv_line(std::string_view line) {
  std::vector<std::string> fields;
  std::string current;
  bool quoted = false;
  // Only '"' and ',' are special and both are ASCII, so walking bytes gives the
  // same fields as walking characters of the UTF-8 text.
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          current += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        current += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  fields.push_back(std::move(current));
  return fields;
}

std::optional<SortedJson> parse_json_bounded(std::string_view text, std::size_t max_depth) {
  // The house reader, not the library's own: that one takes a NUL byte for the
  // end of its input, so a manifest followed by a NUL and anything else would
  // be read as the manifest alone.
  auto value = parse_json<SortedJson>(text, JsonLimits{.max_depth = max_depth});
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace ovex::browser_data::migration
