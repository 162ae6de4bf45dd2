/*
 * Keeps a short list of peer addresses in a one-table SQLite file. Opening prepares the folder,
 * the file and the table, then hands out a shared object; its other methods hold the mutex for
 * their whole run, so that threads take turns on the single connection. The growing seq column
 * carries the age order that both the trimming and the listing rely on.
 */
#include "plinkor/peer_book.h"

#include <fmt/format.h>

namespace ovex::plinkor {

Result<std::shared_ptr<PeerBook>> PeerBook::open(const std::filesystem::path& file) {
  std::error_code ec;
  // The error code is not looked at: without the folder, opening the file below fails and reports
  // it.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  auto db = sqlite::Connection::open(file);
  if (!db) return fail(db.error());
  if (auto timeout = db->set_busy_timeout(5000); !timeout) return fail(timeout.error());
  // Synced in full, as the community store is: a peer the user was told is
  // kept survives a crash.
  if (auto made = db->execute_batch(
          "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
          "CREATE TABLE IF NOT EXISTS peers(seq INTEGER PRIMARY KEY AUTOINCREMENT,"
          " address TEXT NOT NULL UNIQUE);");
      !made)
    return fail(made.error());
  return std::make_shared<PeerBook>(std::move(*db));
}

Result<void> PeerBook::keep(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto& db = connection_;
  // One transaction, so that the new row and the trimming land together.
  return sqlite::in_transaction(db, [&]() -> Result<void> {
    auto insert = db.prepare("INSERT OR IGNORE INTO peers(address) VALUES(?1)");
    if (!insert) return fail(insert.error());
    if (auto bound = insert->bind(1, address); !bound) return bound;
    if (auto ran = insert->run(); !ran) return ran;
    // With rows of seq 1 to 65 and a limit of 64, the newest are 2 to 65, so seq 1 goes.
    auto trim = db.prepare(fmt::format(
        "DELETE FROM peers WHERE seq NOT IN (SELECT seq FROM peers ORDER BY seq DESC LIMIT {})",
        kPeerBookLimit));
    if (!trim) return fail(trim.error());
    return trim->run();
  });
}

Result<void> PeerBook::forget(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto remove = connection_.prepare("DELETE FROM peers WHERE address = ?1");
  if (!remove) return fail(remove.error());
  if (auto bound = remove->bind(1, address); !bound) return bound;
  // An address that is not listed deletes no row, which is still success.
  return remove->run();
}

Result<std::vector<std::string>> PeerBook::addresses() {
  std::lock_guard lock(mutex_);
  auto stmt = connection_.prepare("SELECT address FROM peers ORDER BY seq");
  if (!stmt) return fail(stmt.error());
  std::vector<std::string> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // A step gives an error, a row, or false once the rows run out.
    if (!*row) break;
    auto text = stmt->column_text(0);
    if (!text) return fail(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

}  // namespace ovex::plinkor
