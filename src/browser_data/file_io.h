#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ovex::browser_data {

// Why a file could not be read. Only a regular file is ever opened, so a name
// that points at a device, a FIFO or a socket is refused before anything is read
// from it, and nothing past the reader's bound is read at all.
struct FileError {
  enum class Kind { Missing, NotRegular, TooLarge, Io };
  Kind kind;
  // The file that failed.
  std::filesystem::path file;
  // The errno of the failing call, for Missing and Io.
  int error = 0;
  // The bound that was passed, for TooLarge.
  std::uint64_t max_bytes = 0;
};

// The file's name and why it failed: "<file>: not a regular file",
// "<file>: larger than the 64 MiB <reader> reads", or the system's text.
std::string describe(const FileError& error, std::string_view reader = "an import");

// A size as people read it: "256 MiB", "1 MiB", "900 KiB", "12 bytes".
std::string size_text(std::uint64_t bytes);

// A regular file (links followed) opened for reading, of at most `max_bytes`:
// its size is checked before the first read, and reading stops with TooLarge at
// the first byte past the bound if the file grows meanwhile.
class BoundedFile {
 public:
  static std::expected<BoundedFile, FileError> open(const std::filesystem::path& path,
                                                    std::uint64_t max_bytes);

  BoundedFile(BoundedFile&& other) noexcept;
  BoundedFile& operator=(BoundedFile&&) = delete;
  BoundedFile(const BoundedFile&) = delete;
  BoundedFile& operator=(const BoundedFile&) = delete;
  ~BoundedFile();

  // Up to `size` bytes; 0 at the end of the file.
  std::expected<std::size_t, FileError> read(char* buffer, std::size_t size);
  std::expected<std::string, FileError> read_all();

  // The size the file had when it was opened, and its permission bits.
  std::uint64_t size() const { return size_; }
  unsigned mode() const { return mode_; }
  std::uint64_t max_bytes() const { return max_bytes_; }

 private:
  BoundedFile(int fd, std::uint64_t size, unsigned mode, std::uint64_t max_bytes)
      : fd_(fd), size_(size), mode_(mode), max_bytes_(max_bytes) {}
  int fd_;
  std::uint64_t size_;
  unsigned mode_;
  std::uint64_t max_bytes_;
  std::uint64_t read_ = 0;
  std::filesystem::path path_;
};

// The whole of a regular file of at most `max_bytes`.
std::expected<std::string, FileError> read_bounded_file(const std::filesystem::path& path,
                                                        std::uint64_t max_bytes);

// The most that read_whole_file reads: far more than anything the program writes
// there, which passes through the 32 MiB page messages.
inline constexpr std::uint64_t kMaxWholeFileBytes = 64u << 20;

// Reads a regular file whole, up to kMaxWholeFileBytes. The error is the errno
// of the failing call, EISDIR for a directory, EINVAL for anything else that is
// no regular file, and EFBIG past the bound.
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
  // private directory, together with the "-wal" and "-journal" files beside it
  // when there are any, so that the copy holds what the database holds. Each is
  // a regular file, and all of them together are at most `max_bytes`.
  static std::expected<PrivateCopy, FileError> make(const std::filesystem::path& source,
                                                    std::string_view file_name,
                                                    std::uint64_t max_bytes);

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
