#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/bounded_file.h"
#include "core/result.h"

namespace ovex::browser_data {

using ovex::BoundedFile;
using ovex::describe;
using ovex::FileError;
using ovex::os_error_text;
using ovex::read_bounded_file;
using ovex::size_text;

// The most that read_whole_file reads: far more than anything the program writes
// there, which passes through the 32 MiB page messages.
inline constexpr std::uint64_t kMaxWholeFileBytes = 64u << 20;

// Reads a regular file whole, up to kMaxWholeFileBytes. The error is the errno
// of the failing call, EISDIR for a directory, EINVAL for anything else that is
// no regular file, and EFBIG past the bound.
Result<std::string, int> read_whole_file(const std::filesystem::path& path);

Result<void, int> write_all(int fd, std::string_view bytes);

// The system temporary directory: TMPDIR when set and not empty, else "/tmp".
std::filesystem::path system_temp_dir();

// A copy of a profile's SQLite file in a directory of its own, made fresh for each
// call inside the system temporary directory with mode 0700. Nobody else can
// plant, swap or read the copy there, and two imports running at once never
// share a file. The destructor removes the copy, SQLite's journal files beside it
// and the directory, on every path; close the connection on the copy first.
class PrivateCopy {
 public:
  // Copies `source` (contents and permission bits) to `file_name` inside a new
  // private directory, together with the "-wal" and "-journal" files beside it
  // when there are any, so that the copy holds what the database holds. Each is
  // a regular file, and all of them together are at most `max_bytes`.
  static Result<PrivateCopy, FileError> make(const std::filesystem::path& source,
                                             std::string_view file_name, std::uint64_t max_bytes);

  PrivateCopy(PrivateCopy&& other) noexcept
      : dir_(std::move(other.dir_)), file_(std::move(other.file_)), journal_(other.journal_) {
    other.dir_.clear();
  }
  PrivateCopy& operator=(PrivateCopy&&) = delete;
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;
  ~PrivateCopy();

  const std::filesystem::path& path() const { return file_; }
  // Whether a rollback journal came along, which may hold a write to undo.
  bool has_journal() const { return journal_; }

 private:
  PrivateCopy(std::filesystem::path dir, std::filesystem::path file)
      : dir_(std::move(dir)), file_(std::move(file)) {}
  std::filesystem::path dir_;
  std::filesystem::path file_;
  bool journal_ = false;
};

}  // namespace ovex::browser_data
