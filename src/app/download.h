#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"

namespace ovex::app {

// One step of a download, as the "download-progress" event carries it.
struct DownloadProgress {
  std::string id;
  std::string filename;
  double progress = 0;
  std::string status;
  std::uint64_t total_size = 0;
  bool operator==(const DownloadProgress&) const = default;
};

Json to_json(const DownloadProgress& progress);

inline constexpr const char* kDownloadEvent = "download-progress";

// Percentage of the declared length written so far; 0 when no length was declared.
double progress_percent(std::uint64_t written, std::uint64_t declared);

// The name the file gets in the download directory: the last component of what
// the caller gave, so no name can reach outside the directory. Empty when the
// name has no such component ("", ".", "..", "dir/").
std::string download_file_name(const std::string& requested);

// "name.ext", then "name (1).ext", "name (2).ext", ...: the n-th candidate.
std::string numbered_name(const std::string& name, int n);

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
// made, or "Decrypting Stream" per chunk ending in "Safe In Transit" or
// "interrupted". Only http and https are fetched, redirects included. The file
// is created new, never through a link and never over an existing file.
void run_download(const DownloadJob& job, const ProgressSink& emit);

}  // namespace ovex::app
