#pragma once
// The database server's folder. Earlier versions kept it in "../pb_data",
// relative to wherever the browser was started; it now lives in the
// profile's data folder, and a folder that earlier runs left under the old
// path is copied there once.
#include <filesystem>
#include <string>

namespace ovex::app {

// The folder that earlier versions used for a browser started in
// `working_directory`.
std::filesystem::path legacy_database_folder(const std::filesystem::path& working_directory);

struct LegacyFolderOutcome {
  enum class Kind {
    // Nothing was there.
    None,
    // Copied into the profile, with all it held; the folder itself is left
    // where it was.
    Copied,
    // Left where it is (the profile has a database of its own, or a server
    // still uses the folder); nothing is lost.
    Left,
    // Not this user's own, or not made by ovex-db: it is never used.
    Refused,
  };
  Kind kind = Kind::None;
  // What happened, for a line on standard error; empty for None.
  std::string text;
};

// Copies `legacy` to `target` when it is a folder of this user's (every entry
// in it too, and none of them a link) that ovex-db made (it holds the
// server's "ovex-db.lock"), no server holds it and `target` does not exist
// yet. The copy and all in it are closed to other users.
LegacyFolderOutcome adopt_legacy_database_folder(const std::filesystem::path& legacy,
                                                 const std::filesystem::path& target);

// Brings the folder that earlier versions kept beside `working_directory`
// into `target` as adopt_legacy_database_folder does, and says on standard
// error what it did with it.
void bring_in_legacy_database_folder(const std::filesystem::path& working_directory,
                                     const std::filesystem::path& target);

}  // namespace ovex::app
