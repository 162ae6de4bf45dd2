#include "browser_data/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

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

}  // namespace

std::string os_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

std::expected<std::string, int> read_whole_file(const fs::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(errno);
  std::string out;
  std::array<char, 65536> buffer;
  while (true) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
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

Result<PrivateCopy> PrivateCopy::make(const fs::path& source, std::string_view file_name) {
  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (in.get() < 0) return fail(os_error_text(errno));
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("the source path is not an existing regular file");

  std::string pattern = (system_temp_dir() / "ovex_import_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
  fs::path dir(pattern);
  fs::path file = dir / file_name;
  // From here on the object owns the directory, so every failure below cleans up.
  PrivateCopy copy(dir, file);

  FileDescriptor out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            info.st_mode & 0777));
  if (out.get() < 0) return fail(os_error_text(errno));
  std::array<char, 65536> buffer;
  while (true) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    if (auto written = write_all(out.get(), std::string_view(buffer.data(), n)); !written) {
      return fail(os_error_text(written.error()));
    }
  }
  if (::fchmod(out.get(), info.st_mode & 0777) != 0) return fail(os_error_text(errno));
  if (out.close() != 0) return fail(os_error_text(errno));
  return copy;
}

PrivateCopy::~PrivateCopy() {
  if (!dir_.empty()) remove_scratch(dir_, file_);
}

}  // namespace ovex::browser_data
