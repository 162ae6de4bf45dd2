#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "browser_data/file_io.h"
#include "browser_data/sqlite.h"
#include "core/json.h"

namespace ovex::browser_data::migration {

// Whether anything is at the path, following links; an entry whose status cannot
// be read counts as absent.
bool exists_following_links(const std::filesystem::path& path);

// The whole "Bookmarks" document, or nothing when it is missing, unreadable, not
// UTF-8, not JSON or nested deeper than the walkers allow.
std::optional<SortedJson> read_bookmarks_document(const std::filesystem::path& file);

// A profile database opened on its private copy. The connection is declared after
// the copy so that it is closed before the copy's directory is removed.
struct CopiedDatabase {
  enum class Stage { Copy, Open };
  struct Error {
    Stage stage;
    std::string text;
  };

  static std::expected<CopiedDatabase, Error> open(const std::filesystem::path& source,
                                                   std::string_view temp_name);

  PrivateCopy copy;
  sqlite::Connection db;
};

}  // namespace ovex::browser_data::migration
