/*
 * Shared groundwork for reading another browser's files: notes on what was skipped, a budget on
 * how many records an import keeps, and access to a database through a private copy. A reader asks
 * RecordBudget about each record and has it write its totals as notes at the end. CopiedDatabase
 * copies the source, lets SQLite finish any interrupted write on the copy, then opens that copy
 * for reading under limits.
 */
#include "browser_data/chrome_files.h"

#include <fmt/format.h>

namespace ovex::browser_data::migration {

namespace fs = std::filesystem;

// Uses the overload that reports errors through ec instead of throwing; a path that cannot be
// checked counts as absent, and so does a link whose target is gone.
bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// A null list means the caller wants no notes, and the text is dropped.
void note(Skipped* skipped, std::string text) {
  if (skipped != nullptr) skipped->push_back(std::move(text));
}

// A missing file is passed over in silence; other errors leave a note.
void note_unreadable(const FileError& error, Skipped* skipped) {
  if (error.kind != FileError::Kind::Missing) note(skipped, describe(error));
}

bool RecordBudget::admit(std::initializer_list<std::string_view> addresses,
                         std::initializer_list<std::string_view> texts) {
  std::size_t bytes = 0;
  bool oversized = false;
  for (std::string_view address : addresses) {
    oversized = oversized || address.size() > kMaxAddressBytes;
    bytes += address.size();
  }
  for (std::string_view text : texts) {
    oversized = oversized || text.size() > kMaxTextBytes;
    bytes += text.size();
  }
  // Size is judged before the budget, so a refused record lands in one count, and just once even
  // if several of its fields are too long.
  if (oversized) {
    refuse_oversized();
    return false;
  }
  // Reaching the byte limit exactly is allowed: with 10 bytes left, a record of 10 is admitted and
  // one of 11 refused. A refusal leaves records_ and bytes_ alone, so a smaller record may still
  // fit later.
  if (records_ >= kMaxRecordsPerKind || bytes_ + bytes > kMaxBytesPerKind) {
    ++past_budget_;
    return false;
  }
  ++records_;
  bytes_ += bytes;
  return true;
}

void RecordBudget::note_into(Skipped* skipped) const {
  if (oversized_ > 0) {
    note(skipped,
         fmt::format("{}: {} {} with an address over {} or a text over {} were left out", source_,
                     oversized_, noun_, size_text(kMaxAddressBytes), size_text(kMaxTextBytes)));
  }
  if (past_budget_ > 0) {
    note(skipped, fmt::format("{}: {} more {} were left out: an import answers with at most {} "
                              "{} or {} of them",
                              source_, past_budget_, noun_, kMaxRecordsPerKind, noun_,
                              size_text(kMaxBytesPerKind)));
  }
}

Result<CopiedDatabase, CopiedDatabase::Error> CopiedDatabase::open(const fs::path& source,
                                                                   std::string_view temp_name) {
  auto copy = PrivateCopy::make(source, temp_name, kMaxDatabaseBytes);
  if (!copy) return std::unexpected(Error{Stage::Copy, describe(copy.error())});
  if (copy->has_journal()) {
    // A journal may hold the pages of a write that never finished; only a
    // connection that may write can put them back, and it does so on the copy.
    auto writer = sqlite::Connection::open(copy->path(), SQLITE_OPEN_READWRITE);
    if (!writer) return std::unexpected(Error{Stage::Open, writer.error()});
    // Set before the first statement, so the bound on value length already holds while the journal
    // is being dealt with.
    sqlite3_limit(writer->handle(), SQLITE_LIMIT_LENGTH, sqlite::UntrustedLimits{}.max_value_bytes);
    if (auto rolled = writer->execute_batch("PRAGMA schema_version"); !rolled) {
      return std::unexpected(Error{Stage::Open, rolled.error()});
    }
  }
  // The writing connection closed at the end of the block above, before this one opens.
  auto db = sqlite::Connection::open_untrusted(copy->path());
  // On failure the copy goes out of scope here and takes its directory with it.
  if (!db) return std::unexpected(Error{Stage::Open, db.error()});
  return CopiedDatabase{source, std::move(*copy), std::move(*db)};
}

Result<void> CopiedDatabase::require_table(std::string_view table) {
  // An empty kind means the name is not in the schema, so it is tested before being dereferenced.
  // A view is refused because reading it would run a query defined by the file.
  auto kind = db.schema_object_kind(table);
  if (!kind) return fail(failure_text(kind.error()));
  if (!*kind) return fail(fmt::format("no such table: {}", table));
  if (**kind != "table") {
    return fail(fmt::format("{}: {} is a {}, not a table; only tables are read", source.string(),
                            table, **kind));
  }
  return {};
}

std::string CopiedDatabase::failure_text(std::string_view sqlite_message) const {
  // When a budget stopped the read, its own reason replaces SQLite's message.
  if (auto stop = db.budget_stop()) return fmt::format("{}: reading {}", source.string(), *stop);
  return std::string(sqlite_message);
}

}  // namespace ovex::browser_data::migration
