#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace ovex::app {

// Which of the downloads that pages start may go ahead. A page of the
// program's own may start any. A web page may start one by itself, as
// browsers let it, and one more after each press of a mouse button or key by
// the user in its window; a page of another origin in the window starts
// afresh. At most `max_running` downloads run at once.
class DownloadGate {
 public:
  static constexpr std::size_t kDefaultMaxRunning = 8;

  enum class Verdict { Allowed, NeedsUser, Busy };
  struct Decision {
    Verdict verdict;
    // Whether the user is to be told of this refusal: only of the first
    // since the window's page last started a download, so that a page that
    // asks a thousand times makes one notice.
    bool tell = false;
  };
  struct Asker {
    std::string window;             // the window's label
    std::string origin;             // of the page that the window shows
    std::uint64_t user_inputs = 0;  // the user's presses in the window so far
    bool own_page = false;
  };

  explicit DownloadGate(std::size_t max_running = kDefaultMaxRunning) : max_running_(max_running) {}

  Decision admit(const Asker& asker);
  // An allowed download has ended.
  void finished();
  // The window has gone.
  void forget(const std::string& window);

  std::size_t running() const;
  std::size_t max_running() const { return max_running_; }

 private:
  struct Page {
    std::string origin;
    std::uint64_t inputs_used = 0;
    bool started_one = false;
    bool told = false;
  };

  const std::size_t max_running_;
  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;
  std::size_t running_ = 0;
};

}  // namespace ovex::app
