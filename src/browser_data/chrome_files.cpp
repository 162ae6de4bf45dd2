#include "browser_data/chrome_files.h"

#include "browser_data/chrome_migration.h"
#include "browser_data/text.h"

namespace ovex::browser_data::migration {

namespace fs = std::filesystem;

bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

std::optional<SortedJson> read_bookmarks_document(const fs::path& file) {
  if (!exists_following_links(file)) return std::nullopt;
  auto text = read_whole_file(file);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return parse_json_bounded(*text, kMaxBookmarksDepth);
}

std::expected<CopiedDatabase, CopiedDatabase::Error> CopiedDatabase::open(
    const fs::path& source, std::string_view temp_name) {
  auto copy = PrivateCopy::make(source, temp_name);
  if (!copy) return std::unexpected(Error{Stage::Copy, copy.error()});
  auto db = sqlite::Connection::open(copy->path());
  // On failure the copy goes out of scope here and takes its directory with it.
  if (!db) return std::unexpected(Error{Stage::Open, db.error()});
  return CopiedDatabase{std::move(*copy), std::move(*db)};
}

}  // namespace ovex::browser_data::migration
