#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace ovex::app {

// One step of a download, as the "download-progress" event carries it.
struct DownloadProgress {
  std::string id;
  std::string filename;  // as the caller passed it, or as the page suggested it
  double progress = 0;
  std::string status;
  std::uint64_t total_size = 0;
  // Where the download comes from, and the name and full path the file has
  // (or takes once complete) in the download directory; empty until known.
  std::string url;
  std::string stored_name;
  std::string path;
  bool operator==(const DownloadProgress&) const = default;
};

Json to_json(const DownloadProgress& progress);

inline constexpr const char* kDownloadEvent = "download-progress";

// Paces a download's "Decrypting Stream" events: each chunk would otherwise
// send one, and every event is a script run in every listening window. The
// events that end a download are always sent and carry its last progress.
class ProgressPace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{100};

  // Whether an event may go now; the first always may.
  bool due(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_;
};

// Percentage of the declared length written so far; 0 when no length was declared.
double progress_percent(std::uint64_t written, std::uint64_t declared);

// The name the file gets in the download directory: the last component of what
// the caller gave, so no name can reach outside the directory, with its
// control characters made visible. Empty when the name has no such component
// ("", ".", "..", "dir/").
std::string download_file_name(const std::string& requested);

// "name.ext", then "name (1).ext", "name (2).ext", ...: the n-th candidate.
std::string numbered_name(const std::string& name, int n);

// A file being downloaded. It is written as "<name>.part" beside the name it
// will have, and takes that name only once complete, so a file under a
// download's final name is always whole. The name is the first of the
// numbered candidates whose final and partial names are both free; an
// existing file is never replaced and no link is followed. Unless committed,
// the partial file is removed when this goes.
class PartialFile {
 public:
  // `name` is a bare file name (see download_file_name); the directory is
  // made when missing. The error is the system's text.
  static Result<PartialFile> create(const std::filesystem::path& directory,
                                    const std::string& name);

  PartialFile(PartialFile&& other) noexcept;
  PartialFile& operator=(PartialFile&&) = delete;
  ~PartialFile();

  int fd() const { return fd_; }
  // The name and path the file has once committed.
  const std::string& name() const { return name_; }
  std::filesystem::path path() const { return directory_ / name_; }
  std::filesystem::path part_path() const;

  // For a writer that opens the partial file itself.
  void close_fd();
  // Gives the file its final name, or the next free numbered one when that
  // was taken meanwhile. The error is the system's text; the partial file is
  // then removed.
  Result<void> commit();
  void discard();

 private:
  PartialFile(std::filesystem::path directory, std::string base, int number, int fd);

  std::filesystem::path directory_;
  std::string base_;  // the unnumbered name
  int number_;
  std::string name_;
  int fd_;
  bool done_ = false;
};

// Names in a download's event the file it is stored in, once it has one.
void name_stored_file(DownloadProgress& progress, const std::optional<PartialFile>& file);

struct DownloadJob {
  std::string id;
  std::string url;
  std::string filename;  // as the caller passed it
  std::filesystem::path directory;
  // Roots to trust for https (tests); the system's when unset.
  std::optional<std::string> ca_file;
};

using ProgressSink = std::function<void(const DownloadProgress&)>;

// Performs the whole download on the calling thread, reporting each step to
// `emit`: "Securing Channel"; then "error: ..." when no usable response came
// (an HTTP error status included), "io_error: ..." when the file cannot be
// made, or "Decrypting Stream" as chunks come (paced), ending in "Safe In Transit" or
// "interrupted". Only http and https are fetched, redirects included. The file
// is a PartialFile: a download that does not complete leaves no file.
void run_download(const DownloadJob& job, const ProgressSink& emit);

}  // namespace ovex::app
