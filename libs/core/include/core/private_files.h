#pragma once
// Folders and files that hold a user's data and are that user's alone,
// whatever the umask the program was started with, as other browsers keep
// their profiles.
#include <cstddef>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace ovex {

// Makes `dir` (missing parents with the usual mode) readable, writable and
// searchable by its owner only. An existing folder of this user that others
// could reach (or the one a link there leads to) is closed to them; a path
// that is no folder, or a folder of another user, is an error and is left as
// it is.
Result<void> make_private_directory(const std::filesystem::path& dir);

// Creates `file` empty with mode 0600 unless something of that name exists.
// Programs that make a file without choosing its mode (SQLite, say) then open
// it as it is, and files they make beside it copy its mode.
Result<void> create_private_file(const std::filesystem::path& file);

// Takes the bits for group and others off every folder and file under `root`
// (`root` included). Links are not followed.
Result<void> close_tree_to_others(const std::filesystem::path& root);

// `bytes` bytes of a digest of the profile folder `dir`, in hex: the same for
// every spelling of one folder (relative, through "." or a link), so that
// names made from it (a bus name, a kept secret's) keep apart what runs on
// other profiles and stay alike for one profile.
std::string profile_digest(const std::filesystem::path& dir, std::size_t bytes);

}  // namespace ovex
