/*
 * Opens regular files for reading under a byte limit and reports each failure as a FileError,
 * which describe() turns into a message. BoundedFile::open() checks the path before and after
 * opening it and refuses a file already larger than the bound. read() then keeps a running total,
 * so growth after that check is caught as well. read_all() repeats read() until the end, and
 * read_bounded_file() joins opening and reading. A BoundedFile owns its descriptor until it is
 * moved from or destroyed.
 */
#include "core/bounded_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

namespace ovex {

namespace fs = std::filesystem;

namespace {

FileError io_error(const fs::path& file, int error) {
  return FileError{FileError::Kind::Io, file, error};
}

// The kind of what is at `path`, links followed, before anything is opened:
// opening a device can itself do something (rewind a tape, raise a modem line).
Result<struct stat, FileError> regular_file_status(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    int error = errno;
    // ENOTDIR means that a parent in the path is not a directory, so nothing can exist there and
    // it counts as missing, as ENOENT does. Other errors, such as a denied search permission, stay
    // Io.
    auto kind =
        error == ENOENT || error == ENOTDIR ? FileError::Kind::Missing : FileError::Kind::Io;
    return std::unexpected(FileError{kind, path, error});
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected(FileError{FileError::Kind::NotRegular, path});
  return info;
}

}  // namespace

std::string os_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Uses the largest unit that divides the size exactly, so nothing is rounded: 4194304 gives "4
// MiB" and 2048 gives "2 KiB", but 1536 gives "1536 bytes".
std::string size_text(std::uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= 1024 && bytes % 1024 == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

std::string describe(const FileError& error, std::string_view reader) {
  std::string reason;
  switch (error.kind) {
    case FileError::Kind::NotRegular:
      reason = "not a regular file";
      break;
    case FileError::Kind::TooLarge:
      reason = fmt::format("larger than the {} {} reads", size_text(error.max_bytes), reader);
      break;
    case FileError::Kind::Missing:
    case FileError::Kind::Io:
      reason = os_error_text(error.error);
      break;
  }
  return error.file.string() + ": " + reason;
}

Result<BoundedFile, FileError> BoundedFile::open(const fs::path& path, std::uint64_t max_bytes) {
  auto before = regular_file_status(path);
  if (!before) return std::unexpected(before.error());
  // Without blocking, so that a FIFO swapped in after the check cannot stall the
  // reader; the descriptor's own status is what counts from here on.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(io_error(path, errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved before close(), which may overwrite errno.
    int error = errno;
    ::close(fd);
    return std::unexpected(io_error(path, error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(FileError{FileError::Kind::NotRegular, path});
  }
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    ::close(fd);
    return std::unexpected(FileError{FileError::Kind::TooLarge, path, 0, max_bytes});
  }
  BoundedFile file(fd, static_cast<std::uint64_t>(info.st_size), info.st_mode & 0777, max_bytes);
  file.path_ = path;
  return file;
}

// The source is left with descriptor -1, so its destructor closes nothing and the file is closed
// once.
BoundedFile::BoundedFile(BoundedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      mode_(other.mode_),
      max_bytes_(other.max_bytes_),
      read_(other.read_),
      path_(std::move(other.path_)) {}

BoundedFile::~BoundedFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns 0 at the end of the file. With a bound of 10 and 10 bytes already read, room is 1:
// getting nothing means the file fits, while one more byte makes the total 11 and fails with
// TooLarge.
Result<std::size_t, FileError> BoundedFile::read(char* buffer, std::size_t size) {
  // One byte more than the bound allows is asked for, so that a file that grew
  // past it is noticed rather than cut short.
  std::uint64_t room = max_bytes_ + 1 - read_;
  if (size > room) size = static_cast<std::size_t>(room);
  while (true) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(io_error(path_, errno));
    read_ += static_cast<std::uint64_t>(n);
    if (read_ > max_bytes_) {
      return std::unexpected(FileError{FileError::Kind::TooLarge, path_, 0, max_bytes_});
    }
    return static_cast<std::size_t>(n);
  }
}

Result<std::string, FileError> BoundedFile::read_all() {
  std::string out;
  // The size seen at opening only saves reallocations, and open() has kept it within the bound.
  // The loop ends on an empty read, not at this size.
  out.reserve(static_cast<std::size_t>(size_));
  std::array<char, 65536> buffer;
  while (true) {
    auto n = read(buffer.data(), buffer.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

Result<std::string, FileError> read_bounded_file(const fs::path& path, std::uint64_t max_bytes) {
  auto file = BoundedFile::open(path, max_bytes);
  if (!file) return std::unexpected(file.error());
  return file->read_all();
}

}  // namespace ovex
