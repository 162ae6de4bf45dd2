/*
 * Runs a program for a test with its environment and its three standard streams arranged
 * beforehand, and talks to it through pipes until it has been reaped. Output is gathered only
 * while a reading or waiting call polls the pipes, since no thread does it in the background.
 * Bytes go from the pipes into two buffers, from which lines are then cut. A descriptor of -1
 * means a closed stream, and the loops that wait for output end on it. Once the child is reaped
 * its status is kept, and later waits answer from that.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

extern char** environ;

namespace ovex::test {

Environment Environment::inherited() {
  Environment environment;
  for (char** entry = environ; *entry; ++entry) environment.entries_.emplace_back(*entry);
  return environment;
}

Environment& Environment::set(std::string_view name, std::string_view value) {
  // Removing first keeps one entry per name, since a program given two may take either.
  remove(name);
  entries_.push_back(std::string(name) + "=" + std::string(value));
  return *this;
}

Environment& Environment::remove(std::string_view name) {
  std::erase_if(entries_, [&](const std::string& entry) {
    // The size test keeps the index in range, and the '=' makes the name match whole: removing
    // "PATH" drops "PATH=/bin" but leaves "PATH_INFO=x".
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
  });
  return *this;
}

Environment& Environment::remove_prefixed(std::string_view prefix) {
  std::erase_if(entries_, [&](const std::string& entry) { return entry.starts_with(prefix); });
  return *this;
}

namespace {

// The parent's end of a pipe, and the child's end that the spawn puts in place.
struct Pipe {
  // Streams that are not piped leave both ends at -1, which close_fd passes over.
  int parent = -1;
  int child = -1;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  // Forgetting the number makes a second close harmless; the system may have given it to another
  // file by then.
  fd = -1;
}

// Both ends are closed on exec, so that a child started later by another test
// thread does not hold this child's input open; dup2 in the spawn clears the
// flag on the copy the child gets.
bool make_pipe(Pipe& pipe, bool child_reads) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  // The first descriptor of a pipe is for reading and the second for writing, so the child gets
  // the first for its input and the second for its output.
  pipe = child_reads ? Pipe{fds[1], fds[0]} : Pipe{fds[0], fds[1]};
  return true;
}

// Puts one standard stream of the child in place; false when its pipe could
// not be made.
bool arrange(posix_spawn_file_actions_t& actions, const Stream& stream, int fd, Pipe& pipe) {
  const bool input = fd == STDIN_FILENO;
  switch (stream.kind) {
    case Stream::Kind::inherit:
      return true;
    case Stream::Kind::discard:
      // This only records the step; the child carries it out during the spawn.
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", input ? O_RDONLY : O_WRONLY, 0);
      return true;
    case Stream::Kind::file:
      // Appending lets output and errors share one file without overwriting each other.
      posix_spawn_file_actions_addopen(&actions, fd, stream.path.c_str(),
                                       input ? O_RDONLY : O_WRONLY | O_CREAT | O_APPEND, 0600);
      return true;
    case Stream::Kind::pipe:
      if (!make_pipe(pipe, input)) return false;
      posix_spawn_file_actions_adddup2(&actions, pipe.child, fd);
      return true;
  }
  return false;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, ChildOptions options) {
  if (options.dies_with_test) {
    // posix_spawn cannot set the parent-death signal itself, so setpriv sets
    // it and then runs the program in the same process.
    argv.insert(argv.begin(), {"setpriv", "--pdeathsig", "KILL", "--"});
  }
  // These are pointers into the strings of argv, so argv must not change between here and the
  // spawn. Both arrays have to end in a null pointer.
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  std::vector<std::string> entries = options.environment.entries();
  std::vector<char*> env;
  for (auto& entry : entries) env.push_back(entry.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  Pipe in, out, err;
  const bool arranged = arrange(actions, options.input, STDIN_FILENO, in) &&
                        arrange(actions, options.output, STDOUT_FILENO, out) &&
                        arrange(actions, options.errors, STDERR_FILENO, err);
  // The child starts with no signal blocked, whatever the starting thread has
  // blocked for itself, so that the signals a test sends it arrive.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  if (!arranged) {
    spawn_error_ = errno;
  } else if (int rc = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), env.data());
             rc != 0) {
    spawn_error_ = rc;
    pid_ = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must let go of the child's ends: while it held the writing end of an output pipe
  // itself, reading would never reach end of file.
  for (Pipe* pipe : {&in, &out, &err}) close_fd(pipe->child);
  stdin_ = in.parent;
  stdout_ = out.parent;
  stderr_ = err.parent;
  if (pid_ <= 0) close_pipes();
}

// There is no grace period: a child still running is killed at once, so a test that wants an
// orderly end calls stop or wait_exit first.
ChildProcess::~ChildProcess() {
  close_input();
  kill_and_reap();
  close_pipes();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      spawn_error_(other.spawn_error_),
      stdin_(std::exchange(other.stdin_, -1)),
      stdout_(std::exchange(other.stdout_, -1)),
      stderr_(std::exchange(other.stderr_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      out_taken_(std::exchange(other.out_taken_, 0)) {}

void ChildProcess::write_line(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t written = 0;
  // A pipe may accept only part of the text, so the loop goes on from what was written.
  while (stdin_ >= 0 && written < text.size()) {
    const ssize_t n = ::write(stdin_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

void ChildProcess::close_input() {
  close_fd(stdin_);
}

// Waits until output arrives or the timeout passes, then reads at most 4096 bytes from each ready
// stream; callers loop for more.
void ChildProcess::read_available(std::chrono::milliseconds timeout) {
  std::vector<pollfd> fds;
  for (int fd : {stdout_, stderr_})
    if (fd >= 0) fds.push_back({fd, POLLIN, 0});
  if (fds.empty()) {
    // With both streams closed there is nothing to poll, and sleeping keeps wait_status from
    // spinning.
    std::this_thread::sleep_for(timeout);
    return;
  }
  if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) <= 0) return;
  for (const auto& ready : fds) {
    if (!(ready.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const bool is_out = ready.fd == stdout_;
    char chunk[4096];
    const ssize_t n = ::read(ready.fd, chunk, sizeof chunk);
    if (n > 0)
      (is_out ? out_ : err_).append(chunk, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      close_fd(is_out ? stdout_ : stderr_);
  }
}

// Taken lines stay in out_, and out_taken_ marks where the next one starts. From "ab\ncd\n" the
// first call returns "ab" and moves the mark to 3, the second returns "cd" and moves it to 6.
// Buffered lines are returned even after the deadline.
std::optional<std::string> ChildProcess::next_line(std::chrono::steady_clock::time_point until) {
  while (true) {
    const auto newline = out_.find('\n', out_taken_);
    if (newline != std::string::npos) {
      std::string line = out_.substr(out_taken_, newline - out_taken_);
      out_taken_ = newline + 1;
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (stdout_ < 0 || left.count() <= 0) return std::nullopt;
    read_available(left);
  }
}

std::vector<std::string> ChildProcess::read_lines(std::size_t count,
                                                  std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // Counts from the start of the buffer, including lines next_line has already handed out. The
  // result can hold more lines than asked for, or fewer on timeout or end of output.
  while (static_cast<std::size_t>(std::count(out_.begin(), out_.end(), '\n')) < count &&
         stdout_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    read_available(left);
  }
  return split(out_);
}

std::optional<int> ChildProcess::wait_status(std::chrono::steady_clock::duration deadline) {
  if (pid_ <= 0) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!status_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      break;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    // Draining the pipes while waiting keeps a child with much output from blocking on a full pipe
    // and never ending.
    read_available(std::chrono::milliseconds(10));
  }
  // What the child wrote before it ended is in the pipes now; a descendant
  // that still holds them open is not waited for.
  std::size_t before;
  // Repeats until a pass adds nothing: 10000 waiting bytes on one stream come as 4096, 4096 and
  // 1808, then an empty pass ends the loop.
  do {
    before = out_.size() + err_.size();
    read_available(std::chrono::milliseconds(0));
  } while (out_.size() + err_.size() != before);
  return status_;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::steady_clock::duration deadline) {
  const auto status = wait_status(deadline);
  if (!status) return std::nullopt;
  // Follows the shell's convention: exit status 3 gives 3, death by signal 9 gives 137.
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

// Returns the raw wait status, to be decoded with WIFEXITED and its kin. An empty result means the
// child outlasted the deadline and was killed, or had never started.
std::optional<int> ChildProcess::stop(int signal, std::chrono::steady_clock::duration deadline) {
  if (running()) ::kill(pid_, signal);
  if (auto status = wait_status(deadline)) return status;
  kill_and_reap();
  return std::nullopt;
}

void ChildProcess::kill_and_reap() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Kept because a reaped pid cannot be waited for again.
  status_ = status;
}

void ChildProcess::close_pipes() {
  close_fd(stdin_);
  close_fd(stdout_);
  close_fd(stderr_);
}

// Text after the last newline is left out and empty lines are kept: "a\n\nb" gives "a" and "".
std::vector<std::string> ChildProcess::split(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return lines;
}

}  // namespace ovex::test
