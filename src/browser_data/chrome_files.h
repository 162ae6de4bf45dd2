#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "browser_data/chrome_migration.h"
#include "browser_data/file_io.h"
#include "core/result.h"
#include "core/sqlite.h"

namespace ovex::browser_data::migration {

// Whether anything is at the path, following links; an entry whose status cannot
// be read counts as absent.
bool exists_following_links(const std::filesystem::path& path);

// Notes a file that could not be read, unless it is simply not there.
void note_unreadable(const FileError& error, Skipped* skipped);
void note(Skipped* skipped, std::string text);

// A profile database opened read-only on its private copy, within the limits
// of an untrusted connection. The connection is declared after the copy so that
// it is closed before the copy's directory is removed.
struct CopiedDatabase {
  enum class Stage { Copy, Open };
  struct Error {
    Stage stage;
    std::string text;
  };

  static Result<CopiedDatabase, Error> open(const std::filesystem::path& source,
                                            std::string_view temp_name);

  // Fails unless `table` is a real table of the database: a view, a virtual
  // table or a missing table is never read. The error texts are those of a
  // failed prepare ("no such table: urls", "<file>: urls is a view, ...").
  Result<void> require_table(std::string_view table);

  // The text of a failed step: the budget that stopped it, naming the file, or
  // SQLite's own message.
  std::string failure_text(std::string_view sqlite_message) const;

  std::filesystem::path source;
  PrivateCopy copy;
  sqlite::Connection db;
};

}  // namespace ovex::browser_data::migration
