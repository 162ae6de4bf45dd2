#pragma once
// The one way a test starts another program: a helper peer spoken to by lines,
// the program under test, a real server such as unbound, or a tool such as
// curl. The child is started with posix_spawn and an environment that is built
// in full beforehand, so that nothing runs between fork and exec in a process
// whose other threads may hold the locks that setenv or malloc take.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/eventually.h"

namespace ovex::test {

// The variables a child starts with: "NAME=value" entries, changed here and
// handed over as they are.
class Environment {
 public:
  // This process's environment as it stands now.
  static Environment inherited();

  Environment& set(std::string_view name, std::string_view value);
  Environment& remove(std::string_view name);
  // Removes every variable whose name begins with `prefix`.
  Environment& remove_prefixed(std::string_view prefix);

  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// Where one of the child's standard streams goes.
struct Stream {
  enum class Kind { inherit, discard, pipe, file };
  Kind kind = Kind::inherit;
  std::filesystem::path path;

  // The test's own stream.
  static Stream inherit() { return {}; }
  // /dev/null.
  static Stream discard() { return {Kind::discard, {}}; }
  // A pipe to or from the test: input is written with write_line, output is
  // collected in out() and err().
  static Stream pipe() { return {Kind::pipe, {}}; }
  // A file: output is appended to it, input is read from it.
  static Stream file(std::filesystem::path path) { return {Kind::file, std::move(path)}; }
};

struct ChildOptions {
  Environment environment = Environment::inherited();
  Stream input;
  Stream output;
  Stream errors;
  // The child is killed when the thread that started it ends, which includes
  // a crash of the test, so that a server cannot outlive its test and keep
  // its port.
  bool dies_with_test = false;
};

// Output and errors on pipes, read into out() and err().
inline ChildOptions captured(Environment environment = Environment::inherited()) {
  return {
      .environment = std::move(environment), .output = Stream::pipe(), .errors = Stream::pipe()};
}

// A child process that is killed (by its own pid) if it still runs when the
// object goes away.
class ChildProcess {
 public:
  // argv[0] is a path, or a name looked up on PATH.
  explicit ChildProcess(std::vector<std::string> argv, ChildOptions options = {});
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Started, and not yet seen to end.
  bool running() const { return pid_ > 0 && !status_; }
  pid_t pid() const { return pid_; }
  // Why the child could not be started (an errno value); 0 once it was.
  int spawn_error() const { return spawn_error_; }

  void write_line(const std::string& line);
  // The child sees the end of its input.
  void close_input();

  // The next output line; none at the end of the output or once `until` has
  // passed.
  std::optional<std::string> next_line(std::chrono::steady_clock::time_point until);
  // Reads until the output holds `count` complete lines or `timeout` has
  // passed, and answers every complete line read so far.
  std::vector<std::string> read_lines(std::size_t count, std::chrono::milliseconds timeout);

  // The wait status once the child has ended; none if it still runs at the
  // deadline. Piped output is read meanwhile, so a child that writes much is
  // never stuck on a full pipe, and all of it is in out() and err() after.
  std::optional<int> wait_status(std::chrono::steady_clock::duration deadline = kDeadline);
  // The exit code, or 128 plus the signal that ended it, as a shell tells it.
  std::optional<int> wait_exit(std::chrono::steady_clock::duration deadline = kDeadline);
  // Sends `signal` and waits for the end; a child still running at the
  // deadline is killed, and none comes back.
  std::optional<int> stop(int signal, std::chrono::steady_clock::duration deadline = kDeadline);

  // Everything read from piped output and errors so far.
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  static std::vector<std::string> split(const std::string& text);

 private:
  // Reads what the pipes hold, waiting up to `timeout` for the first bytes.
  void read_available(std::chrono::milliseconds timeout);
  void kill_and_reap();
  void close_pipes();

  pid_t pid_ = -1;
  int spawn_error_ = 0;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::optional<int> status_;
  std::string out_;
  std::string err_;
  std::size_t out_taken_ = 0;  // how much of out_ next_line has given
};

}  // namespace ovex::test
