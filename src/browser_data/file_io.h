#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ovex::browser_data {

// Reads a file whole. The error is the errno of the failing call. The file is
// opened without blocking so that a FIFO planted under a profile file's name
// cannot stall the reading task.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

std::expected<void, int> write_all(int fd, std::string_view bytes);

// The operating system's text for an errno value.
std::string os_error_text(int error);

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
  // private directory. The error is the I/O error's text.
  static Result<PrivateCopy> make(const std::filesystem::path& source, std::string_view file_name);

  PrivateCopy(PrivateCopy&& other) noexcept
      : dir_(std::move(other.dir_)), file_(std::move(other.file_)) {
    other.dir_.clear();
  }
  PrivateCopy& operator=(PrivateCopy&&) = delete;
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;
  ~PrivateCopy();

  const std::filesystem::path& path() const { return file_; }

 private:
  PrivateCopy(std::filesystem::path dir, std::filesystem::path file)
      : dir_(std::move(dir)), file_(std::move(file)) {}
  std::filesystem::path dir_;
  std::filesystem::path file_;
};

}  // namespace ovex::browser_data
