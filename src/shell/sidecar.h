#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace ovex::shell {

// When a watched process that ended is started again: after a pause that
// doubles with each end in a row, up to a ceiling, and never again once it
// has ended too often within a short time. A run as long as that time counts
// as a good one and starts the pauses over.
class RestartPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    std::chrono::milliseconds first_pause{500};
    std::chrono::milliseconds longest_pause{30'000};
    std::size_t ends_to_give_up = 5;
    std::chrono::milliseconds window{60'000};
  };

  RestartPolicy() = default;
  explicit RestartPolicy(Limits limits) : limits_(limits) {}

  // Records the end at `ended` of a run that began at `began`: the pause
  // before the next start, or nothing when the process is given up.
  std::optional<std::chrono::milliseconds> record_end(Clock::time_point began,
                                                      Clock::time_point ended);

  const Limits& limits() const { return limits_; }

 private:
  Limits limits_;
  std::deque<Clock::time_point> recent_ends_;
  int ends_in_a_row_ = 0;
};

// A program the application starts as its child, described whole: every run
// of it is started from this, the same each time.
struct ChildProgram {
  std::filesystem::path executable;
  std::vector<std::string> args;
  // Set in its environment beside what the application's own holds.
  std::vector<std::pair<std::string, std::string>> environment;
  // Open descriptors of the application that every run gets as its
  // descriptors 3, 4, ... in that order; the application keeps them open.
  std::vector<int> handed_fds;
};

// How a run of a sidecar ended.
struct SidecarEnd {
  int pid = 0;
  // It had said it was ready (its first line on standard output).
  bool was_ready = false;
  // "exit status 1", "killed by signal 9", or why it could not be started.
  std::string how;
  // The last line it wrote on standard error, if any.
  std::string last_error_line;
  // The pause before it is started again; nothing when it is given up.
  std::optional<std::chrono::milliseconds> restart_in;
};

// A helper program the application keeps running for as long as it runs
// itself: started with its output read (the first line on standard output
// says it is ready, the rest is thrown away), watched, started again by its
// restart policy when it ends, and ended when the application stops it or
// ends. At most one run exists at any time: the next starts only once the
// last one's end has been seen. Lives on the GTK thread.
class Sidecar {
 public:
  struct Callbacks {
    std::function<void(int pid)> ready;
    std::function<void(const SidecarEnd&)> ended;
  };

  Sidecar(ChildProgram program, RestartPolicy policy, Callbacks callbacks);
  ~Sidecar();
  Sidecar(const Sidecar&) = delete;
  Sidecar& operator=(const Sidecar&) = delete;

  // The first run: its process id, or why it could not be started (nothing
  // is retried then).
  Result<int> start();
  // Ends the current run (SIGTERM) and starts no other.
  void stop();

 private:
  struct Stream;
  Result<int> spawn();
  void on_exit(int wait_status);
  void on_output(Stream& stream);
  void finish_run(SidecarEnd end, RestartPolicy::Clock::time_point began);
  void restart();
  void close_streams();

  ChildProgram program_;
  RestartPolicy policy_;
  Callbacks callbacks_;
  int pid_ = 0;
  bool ready_ = false;
  bool stopped_ = false;
  RestartPolicy::Clock::time_point began_;
  unsigned child_watch_ = 0;
  unsigned restart_timer_ = 0;
  std::unique_ptr<Stream> out_;
  std::unique_ptr<Stream> err_;
  std::string last_error_line_;
};

}  // namespace ovex::shell
