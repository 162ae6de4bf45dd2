#include "browser_data/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace ovex::browser_data {

namespace fs = std::filesystem;

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result, which matters for a file just written.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

void remove_scratch(const fs::path& dir, const fs::path& file) {
  std::error_code ec;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    fs::path p = file;
    p += suffix;
    fs::remove(p, ec);
  }
  // Anything else SQLite may have left there is ours as well; remove_all does not
  // follow links, so nothing outside the directory can be reached.
  fs::remove_all(dir, ec);
}

FileError io_error(const fs::path& file, int error) {
  return FileError{FileError::Kind::Io, file, error};
}

}  // namespace

Result<std::string, int> read_whole_file(const fs::path& path) {
  auto bytes = read_bounded_file(path, kMaxWholeFileBytes);
  if (bytes) return std::move(*bytes);
  const FileError& error = bytes.error();
  switch (error.kind) {
    case FileError::Kind::NotRegular: {
      std::error_code ec;
      return std::unexpected(fs::is_directory(path, ec) ? EISDIR : EINVAL);
    }
    case FileError::Kind::TooLarge:
      return std::unexpected(EFBIG);
    case FileError::Kind::Missing:
    case FileError::Kind::Io:
      break;
  }
  return std::unexpected(error.error);
}

Result<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

fs::path system_temp_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return fs::path(tmpdir);
  return fs::path("/tmp");
}

namespace {

// Copies the open `in` to `to`, created new with the source's permission bits.
Result<void, FileError> copy_to(BoundedFile& in, const fs::path& to) {
  FileDescriptor out(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, in.mode()));
  if (out.get() < 0) return std::unexpected(io_error(to, errno));
  std::array<char, 65536> buffer;
  while (true) {
    auto n = in.read(buffer.data(), buffer.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (auto written = write_all(out.get(), std::string_view(buffer.data(), *n)); !written) {
      return std::unexpected(io_error(to, written.error()));
    }
  }
  if (::fchmod(out.get(), in.mode()) != 0) return std::unexpected(io_error(to, errno));
  if (out.close() != 0) return std::unexpected(io_error(to, errno));
  return {};
}

}  // namespace

Result<PrivateCopy, FileError> PrivateCopy::make(const fs::path& source, std::string_view file_name,
                                                 std::uint64_t max_bytes) {
  auto main = BoundedFile::open(source, max_bytes);
  if (!main) return std::unexpected(main.error());
  // The files beside the database count against the same bound as the database.
  std::uint64_t left = max_bytes - main->size();
  struct Companion {
    const char* suffix;
    std::optional<BoundedFile> file;
  };
  std::array<Companion, 2> companions{{{"-wal", std::nullopt}, {"-journal", std::nullopt}}};
  for (auto& companion : companions) {
    fs::path beside = source;
    beside += companion.suffix;
    auto file = BoundedFile::open(beside, left);
    if (!file && file.error().kind == FileError::Kind::Missing) continue;
    if (!file) {
      FileError error = file.error();
      // The bound is the one for the database and its companions together.
      if (error.kind == FileError::Kind::TooLarge) error = {error.kind, source, 0, max_bytes};
      return std::unexpected(error);
    }
    left -= file->size();
    companion.file.emplace(std::move(*file));
  }

  std::string pattern = (system_temp_dir() / "ovex_import_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(io_error(pattern, errno));
  fs::path dir(pattern);
  fs::path file = dir / file_name;
  // From here on the object owns the directory, so every failure below cleans up.
  PrivateCopy copy(dir, file);
  if (auto copied = copy_to(*main, file); !copied) return std::unexpected(copied.error());
  for (auto& companion : companions) {
    if (!companion.file) continue;
    fs::path to = file;
    to += companion.suffix;
    if (auto copied = copy_to(*companion.file, to); !copied) {
      FileError error = copied.error();
      if (error.kind == FileError::Kind::TooLarge) error = {error.kind, source, 0, max_bytes};
      return std::unexpected(error);
    }
    if (std::string_view(companion.suffix) == "-journal") copy.journal_ = true;
  }
  return copy;
}

PrivateCopy::~PrivateCopy() {
  if (!dir_.empty()) remove_scratch(dir_, file_);
}

}  // namespace ovex::browser_data
