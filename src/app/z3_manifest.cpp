#include "app/z3_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace ovex::app {

Json to_json(const Z3Manifest& manifest) {
  Json out = Json::object();
  out["file_hash"] = manifest.file_hash;
  out["filename"] = manifest.filename;
  out["shards"] = manifest.shards;
  out["size"] = manifest.size;
  return out;
}

std::string manifest_text(const Z3Manifest& manifest) {
  return to_json(manifest).dump(2);
}

std::string new_manifest_id() {
  return "z3m-" + Uuid::new_v4().to_string();
}

namespace {

// The system's own words for an errno value, without the "(os error N)" that
// std::error_code::message would not add anyway.
std::string os_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_text(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<void> store_manifest(const std::filesystem::path& dir, const std::string& id,
                            const Z3Manifest& manifest) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("Failed to create manifests directory: " + ec.message());
  // create_directories accepts an existing non-directory without complaint on
  // some paths; a file in the way must be reported as the directory failing.
  if (!std::filesystem::is_directory(dir, ec))
    return fail("Failed to create manifests directory: " + os_text(ENOTDIR));
  // The folder lies in whatever folder the program was started from, where
  // another user may have made it first: the names and hashes of this user's
  // files never go into a folder of someone else's.
  struct stat folder {};
  if (::stat(dir.c_str(), &folder) != 0)
    return fail("Failed to create manifests directory: " + os_text(errno));
  if (folder.st_uid != ::geteuid())
    return fail("Failed to create manifests directory: " + dir.string() +
                " belongs to another user");

  const std::filesystem::path target = dir / (id + ".json");
  std::filesystem::path temp = dir / ("." + id + ".json.tmp");
  // A manifest describes one of the user's files: it is the user's alone,
  // whatever the umask.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("Failed to save manifest file: " + os_text(errno));
  auto written = write_all(fd, manifest_text(manifest));
  if (written && ::fsync(fd) != 0) written = fail(os_text(errno));
  if (::close(fd) != 0 && written) written = fail(os_text(errno));
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = fail(os_text(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return fail("Failed to save manifest file: " + written.error());
  }
  return {};
}

}  // namespace ovex::app

namespace ovex::ipc {

Result<app::Z3Manifest> ArgReader<app::Z3Manifest>::read(const Json* value) {
  static constexpr std::array<std::string_view, 4> kFields{"file_hash", "filename", "shards",
                                                           "size"};
  RecordReader record(value, "Z3Manifest", kFields);
  if (record.shape_error()) return fail(*record.shape_error());
  app::Z3Manifest out;
  std::array<bool, 4> seen{};
  for (auto [index, member] : record.present_in_order()) {
    switch (index) {
      case 0:
      case 1: {
        auto text = ArgReader<std::string>::read(member);
        if (!text) return fail(text.error());
        (index == 0 ? out.file_hash : out.filename) = std::move(*text);
        break;
      }
      case 2: {
        auto shards = ArgReader<std::vector<std::string>>::read(member);
        if (!shards) return fail(shards.error());
        out.shards = std::move(*shards);
        break;
      }
      default: {
        auto size = ArgReader<std::uint64_t>::read(member);
        if (!size) return fail(size.error());
        out.size = *size;
      }
    }
    seen[index] = true;
  }
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (!seen[i]) return fail(missing_field(kFields[i]));
  return out;
}

}  // namespace ovex::ipc
