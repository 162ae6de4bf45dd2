#include "app/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "app/download_name.h"

namespace ovex::app {

namespace {

std::string os_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

constexpr int kMaxNumberedNames = 10000;
constexpr const char* kPartSuffix = ".part";
// What is written beside a name adds to it at most: the number " (9999)",
// the partial file's ".part", and the ".wkdownload" that WebKit adds to the
// partial file while it writes a page's download into it.
constexpr std::size_t kNameRoom = 7 + 5 + 11;

// The longest file name the directory's file system takes, in bytes.
std::size_t name_max(const std::filesystem::path& directory) {
  const long max = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<std::size_t>(max) : NAME_MAX;
}

// Whether `candidate` is free in the directory whose composed names are
// `taken`, for the final file and its partial one.
bool is_free(const std::set<std::string>& taken, const std::string& candidate) {
  return !taken.contains(candidate) && !taken.contains(candidate + kPartSuffix);
}

// What the transfer learns and does while curl runs it.
struct Transfer {
  const DownloadJob* job;
  const ProgressSink* emit;
  CURL* curl = nullptr;
  bool head_complete = false;
  long status = 0;
  bool location_in_block = false;
  std::uint64_t declared = 0;
  std::uint64_t written = 0;
  std::optional<PartialFile> file;
  ProgressPace pace;
  // Why the transfer was stopped from our side, as the final event's status.
  std::optional<std::string> stopped;
  bool write_failed = false;

  void send(double progress, std::string status_text, std::uint64_t total) {
    DownloadProgress p{job->id, job->filename, progress, std::move(status_text), total, job->url};
    name_stored_file(p, file);
    (*emit)(p);
  }

  // At the first byte of the body, or at its end when it had none: refuse an
  // error status, else make the file.
  bool begin_body() {
    if (file) return true;
    if (status >= 400) {
      stopped = fmt::format("error: HTTP status {}", status);
      return false;
    }
    auto made = PartialFile::create(job->directory, download_file_name(job->filename));
    if (!made) {
      stopped = "io_error: " + made.error();
      return false;
    }
    file.emplace(std::move(*made));
    return true;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->location_in_block = false;
    t->head_complete = false;
    return size * count;
  }
  if (line.size() >= 9 && (line[0] == 'L' || line[0] == 'l')) {
    std::string name(line.substr(0, 9));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "location:") t->location_in_block = true;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    const bool followed = code >= 300 && code < 400 && t->location_in_block;
    if (code >= 200 && !followed) {
      t->head_complete = true;
      t->status = code;
      curl_off_t length = -1;
      curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      t->declared = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    }
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!t->begin_body()) return CURL_WRITEFUNC_ERROR;
  std::string_view chunk(data, length);
  while (!chunk.empty()) {
    ssize_t n = ::write(t->file->fd(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      t->write_failed = true;
      t->stopped = "interrupted";
      return CURL_WRITEFUNC_ERROR;
    }
    chunk.remove_prefix(static_cast<std::size_t>(n));
  }
  t->written += length;
  if (t->pace.due(ProgressPace::Clock::now()))
    t->send(progress_percent(t->written, t->declared), "Decrypting Stream", t->declared);
  return length;
}

}  // namespace

Json to_json(const DownloadProgress& p) {
  Json out = Json::object();
  out["id"] = p.id;
  out["filename"] = p.filename;
  out["progress"] = p.progress;
  out["status"] = p.status;
  out["total_size"] = p.total_size;
  out["url"] = p.url;
  out["stored_name"] = p.stored_name;
  out["path"] = p.path;
  return out;
}

void name_stored_file(DownloadProgress& progress, const std::optional<PartialFile>& file) {
  if (!file) return;
  progress.stored_name = file->name();
  progress.path = file->path().string();
}

bool ProgressPace::due(Clock::time_point now) {
  if (last_ && now - *last_ < kInterval) return false;
  last_ = now;
  return true;
}

double progress_percent(std::uint64_t written, std::uint64_t declared) {
  if (declared == 0) return 0.0;
  return static_cast<double>(written) / static_cast<double>(declared) * 100.0;
}

std::string download_file_name(const std::string& requested) {
  std::string name = std::filesystem::path(requested).filename().string();
  if (name == "." || name == "..") return "";
  return visible_name(composed_name(name));
}

std::string numbered_name(const std::string& name, int n) {
  if (n == 0) return name;
  const std::filesystem::path p(name);
  const std::string stem = p.stem().string();
  const std::string extension = p.extension().string();
  return fmt::format("{} ({}){}", stem, n, extension);
}

Result<PartialFile> PartialFile::create(const std::filesystem::path& directory,
                                        const std::string& name) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);  // a failure shows at the open
  if (name.empty()) {
    // The target would be the directory itself; let the system say why that fails.
    int dir_fd = ::open(directory.c_str(), O_WRONLY | O_CLOEXEC);
    int error = dir_fd < 0 ? errno : EISDIR;
    if (dir_fd >= 0) ::close(dir_fd);
    return fail(os_text(error));
  }
  // A name past the file system's limit is shortened so that every numbered
  // candidate and its partial file fit; names are compared in one normal form.
  const std::size_t limit = name_max(directory);
  const std::string fitted = shortened_name(name, limit > kNameRoom ? limit - kNameRoom : 1);
  const std::set<std::string> taken = composed_entries(directory);
  for (int n = 0; n < kMaxNumberedNames; ++n) {
    const std::string candidate = numbered_name(fitted, n);
    if (!is_free(taken, candidate)) continue;
    struct stat existing;
    if (::lstat((directory / candidate).c_str(), &existing) == 0) continue;
    if (errno != ENOENT) return fail(os_text(errno));
    const std::filesystem::path part = directory / (candidate + kPartSuffix);
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return PartialFile(directory, fitted, n, fd);
    if (errno != EEXIST) return fail(os_text(errno));
  }
  return fail(os_text(EEXIST));
}

PartialFile::PartialFile(std::filesystem::path directory, std::string base, int number, int fd)
    : directory_(std::move(directory)),
      base_(std::move(base)),
      number_(number),
      name_(numbered_name(base_, number)),
      fd_(fd) {}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : directory_(std::move(other.directory_)),
      base_(std::move(other.base_)),
      number_(other.number_),
      name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      done_(std::exchange(other.done_, true)) {}

PartialFile::~PartialFile() {
  discard();
}

std::filesystem::path PartialFile::part_path() const {
  return directory_ / (numbered_name(base_, number_) + kPartSuffix);
}

void PartialFile::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<void> PartialFile::commit() {
  close_fd();
  if (done_) return fail(os_text(ENOENT));
  const std::filesystem::path part = part_path();
  std::set<std::string> taken = composed_entries(directory_);
  taken.erase(part.filename().string());
  for (int n = number_; n < kMaxNumberedNames; ++n) {
    const std::string candidate = numbered_name(base_, n);
    // Only the final name counts here: the partial file beside it is ours.
    if (taken.contains(candidate)) continue;
    const std::filesystem::path target = directory_ / candidate;
    int moved = ::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace rename: a hard link is refused
      // just as surely when the name is taken.
      moved = ::link(part.c_str(), target.c_str());
      if (moved == 0) ::unlink(part.c_str());
    }
    if (moved == 0) {
      name_ = candidate;
      done_ = true;
      return {};
    }
    if (errno != EEXIST) break;
  }
  const int error = errno;
  discard();
  return fail(os_text(error));
}

void PartialFile::discard() {
  close_fd();
  if (done_) return;
  ::unlink(part_path().c_str());
  done_ = true;
}

void run_download(const DownloadJob& job, const ProgressSink& emit) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  Transfer t{&job, &emit};
  t.send(0, "Securing Channel", 0);

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    t.send(0, "error: could not create an HTTP transfer", 0);
    return;
  }
  CURL* h = curl.get();
  t.curl = h;
  curl_easy_setopt(h, CURLOPT_URL, job.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  // A stalled body ends the download instead of holding its thread for ever.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 120L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "ovex-browser/1.0.0");
  if (job.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, job.ca_file->c_str());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK && !t.file && t.head_complete) t.begin_body();  // an empty body

  // Only a complete body keeps its file; every other ending removes the
  // partial one before the last event says how the download ended.
  auto finish = [&](double progress, std::string status, std::uint64_t total) {
    if (t.file) t.file->discard();
    t.send(progress, std::move(status), total);
  };
  if (t.stopped) {
    if (t.write_failed)
      finish(progress_percent(t.written, t.declared), *t.stopped, t.declared);
    else
      finish(0, *t.stopped, 0);
    return;
  }
  // A transfer can end well without ever giving a response to store (a
  // redirect to nowhere): there is then no file to keep.
  if (code == CURLE_OK && !t.file) {
    finish(0, "error: no response to download", 0);
    return;
  }
  if (code == CURLE_OK) {
    if (auto committed = t.file->commit(); !committed) {
      finish(progress_percent(t.written, t.declared), "io_error: " + committed.error(), t.declared);
      return;
    }
    t.send(100.0, "Safe In Transit", t.declared);
    return;
  }
  if (!t.head_complete) {
    finish(0, std::string("error: ") + curl_easy_strerror(code), 0);
    return;
  }
  // The head arrived and the body broke off.
  finish(progress_percent(t.written, t.declared), "interrupted", t.declared);
}

}  // namespace ovex::app
