/*
 * Keeps one settings document on disk as plain text and hands it back unparsed; only the DNS
 * provider lookup reads it as JSON. A save makes sure the directory exists, writes a temporary
 * file and renames it into place. Loading insists on valid UTF-8, while saving stores the text as
 * given.
 */
#include "browser_data/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "browser_data/file_io.h"
#include "browser_data/text.h"
#include "core/json.h"
#include "core/uuid.h"

namespace ovex::browser_data::settings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "settings.json";

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

Result<void> write_replacing(const fs::path& path, std::string_view text) {
  // A new file is the user's alone, whatever the umask; one that replaces a
  // file takes that file's mode, so a user who set the mode keeps it.
  mode_t mode = 0600;
  struct stat old {};
  // On a first save stat fails, so the 0600 above stands.
  bool keep_mode = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  fs::path temp = path;
  // Being in the same directory keeps the rename within one file system, and the random part keeps
  // two saves at once from sharing a temporary file.
  temp += "." + Uuid::new_v4().to_string() + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(errno_text(errno));
  // The error number arrives by value, read from errno before close and unlink can overwrite it.
  auto discard = [&](int error) -> Result<void> {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(errno_text(error));
  };
  // Unlike the mode given to open, fchmod is not cut down by the umask. The mask drops the file
  // type bits: 0100644 becomes 0644.
  if (keep_mode && ::fchmod(fd, old.st_mode & 07777) != 0) return discard(errno);
  if (auto written = write_all(fd, text); !written) return discard(written.error());
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete contents.
  if (::fsync(fd) != 0) return discard(errno);
  // A failed close does not go through discard, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(error));
  }
  // Make the rename itself durable; failing to sync the directory does not undo it.
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

fs::path get_settings_path(const fs::path& data_dir) {
  return data_dir / kFileName;
}

Result<std::string> load_settings(const fs::path& data_dir) {
  fs::path path = get_settings_path(data_dir);
  std::error_code ec;
  (void)fs::status(path, ec);
  // Whatever error the status call gives, a denied directory included, is answered with this same
  // message.
  if (ec) return fail("Settings file not found");
  auto bytes = read_whole_file(path);
  if (!bytes) return fail("Failed to read settings: " + errno_text(bytes.error()));
  if (!is_valid_utf8(*bytes)) {
    return fail("Failed to read settings: stream did not contain valid UTF-8");
  }
  return std::move(*bytes);
}

Result<void> save_settings(const fs::path& data_dir, std::string_view settings) {
  fs::path path = get_settings_path(data_dir);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail("Failed to create settings directory: " + ec.message());
  if (auto written = write_replacing(path, settings); !written) {
    return fail("Failed to write settings: " + written.error());
  }
  return {};
}

// A file that cannot be read or parsed looks the same to the caller as no choice made.
std::optional<std::string> saved_dns_provider(const fs::path& data_dir) {
  auto text = load_settings(data_dir);
  if (!text) return std::nullopt;
  auto document = parse_json(*text);
  if (!document || !document->is_object()) return std::nullopt;
  auto it = document->find(kDnsProviderKey);
  if (it == document->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace ovex::browser_data::settings
