#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ovex {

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
  static Result<BoundedFile, FileError> open(const std::filesystem::path& path,
                                             std::uint64_t max_bytes);

  BoundedFile(BoundedFile&& other) noexcept;
  BoundedFile& operator=(BoundedFile&&) = delete;
  BoundedFile(const BoundedFile&) = delete;
  BoundedFile& operator=(const BoundedFile&) = delete;
  ~BoundedFile();

  // Up to `size` bytes; 0 at the end of the file.
  Result<std::size_t, FileError> read(char* buffer, std::size_t size);
  Result<std::string, FileError> read_all();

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
Result<std::string, FileError> read_bounded_file(const std::filesystem::path& path,
                                                 std::uint64_t max_bytes);

// The operating system's text for an errno value.
std::string os_error_text(int error);

}  // namespace ovex
