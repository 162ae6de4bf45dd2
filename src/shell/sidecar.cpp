/*
 * Runs a helper process under the GLib main loop and starts it again after it ends. A spawn sets
 * up two pipe watches and a child watch; the child watch drains the pipes, closes them and hands
 * the run to the restart policy, which arms a timer for the next spawn or gives up. Stopping sets
 * a lasting flag that both the exit path and the restart check.
 */
#include "shell/sidecar.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

namespace ovex::shell {

namespace {

// What is kept of the helper's standard error: its last line, this long at most.
constexpr std::size_t kMaxErrorLine = 300;

// A raw status of 256 gives "exit status 1", and 9 gives "killed by signal 9".
std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("killed by signal {}", WTERMSIG(status));
  return fmt::format("wait status {}", status);
}

}  // namespace

// With the default limits, five quick failures give pauses of 500, 1000, 2000 and 4000 ms, and the
// fifth end within 60 seconds returns nothing. An end exactly as old as the window no longer
// counts.
std::optional<std::chrono::milliseconds> RestartPolicy::record_end(Clock::time_point began,
                                                                   Clock::time_point ended) {
  if (ended - began >= limits_.window) ends_in_a_row_ = 0;
  recent_ends_.push_back(ended);
  while (!recent_ends_.empty() && ended - recent_ends_.front() >= limits_.window)
    recent_ends_.pop_front();
  if (recent_ends_.size() >= limits_.ends_to_give_up) return std::nullopt;
  auto pause = limits_.first_pause;
  // Doubling stops once the ceiling is reached, which also keeps a long row of ends from
  // overflowing. It can overshoot, as 16000 to 32000 ms does, so the result is cut to the ceiling
  // below.
  for (int i = 0; i < ends_in_a_row_ && pause < limits_.longest_pause; ++i) pause *= 2;
  ++ends_in_a_row_;
  return std::min(pause, limits_.longest_pause);
}

// One of the helper's output pipes, read whenever it has something.
struct Sidecar::Stream {
  Sidecar* owner = nullptr;
  int fd = -1;
  bool is_stdout = false;
  unsigned source = 0;
  std::string partial;

  // The watch goes before the descriptor, so the main loop never polls a closed one. A stream that
  // met its end has already cleared both.
  ~Stream() {
    if (source) g_source_remove(source);
    if (fd >= 0) close(fd);
  }
};

Sidecar::Sidecar(ChildProgram program, RestartPolicy policy, Callbacks callbacks)
    : program_(std::move(program)), policy_(policy), callbacks_(std::move(callbacks)) {}

Sidecar::~Sidecar() {
  stop();
  if (child_watch_) g_source_remove(child_watch_);
  close_streams();
}

Result<int> Sidecar::start() {
  return spawn();
}

void Sidecar::stop() {
  stopped_ = true;
  if (restart_timer_) {
    g_source_remove(restart_timer_);
    restart_timer_ = 0;
  }
  // This does not wait for the helper. The pid is zero once its exit has been seen, so a number
  // the system may have reused is not signalled.
  if (pid_ > 0) kill(pid_, SIGTERM);
}

Result<int> Sidecar::spawn() {
  std::vector<std::string> argv_text{program_.executable.string()};
  argv_text.insert(argv_text.end(), program_.args.begin(), program_.args.end());
  // These pointers lead into the strings of argv_text, which must not grow or go away before the
  // spawn call returns.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar** environment = g_get_environ();
  for (const auto& [name, value] : program_.environment)
    environment = g_environ_setenv(environment, name.c_str(), value.c_str(), TRUE);

  GPid pid = 0;
  int out_fd = -1;
  int err_fd = -1;
  GError* error = nullptr;
  // GLib must leave the child unreaped, or the child watch below could not collect its exit
  // status.
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL |
                                        G_SPAWN_CLOEXEC_PIPES);
  std::vector<int> targets;
  const std::vector<int>& handed = program_.handed_fds;
  // Two handed descriptors become 3 and 4 in the child, just after the standard three.
  for (std::size_t i = 0; i < handed.size(); ++i) targets.push_back(3 + static_cast<int>(i));
  bool spawned = g_spawn_async_with_pipes_and_fds(
      nullptr, argv.data(), environment, flags, nullptr, nullptr, -1, -1, -1, handed.data(),
      targets.data(), handed.size(), &pid, nullptr, &out_fd, &err_fd, &error);
  g_strfreev(environment);
  if (!spawned) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail(text);
  }
  // State of the previous run is cleared here, so a new run has to report itself ready again.
  pid_ = pid;
  ready_ = false;
  last_error_line_.clear();
  began_ = RestartPolicy::Clock::now();

  auto watch = [this](int fd, bool is_stdout) {
    // The reader loops until the pipe is empty; on a blocking descriptor that last read would hang
    // the GTK thread.
    g_unix_set_fd_nonblocking(fd, TRUE, nullptr);
    auto stream = std::make_unique<Stream>();
    stream->owner = this;
    stream->fd = fd;
    stream->is_stdout = is_stdout;
    stream->source = g_unix_fd_add(
        fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        +[](int, GIOCondition, gpointer data) -> gboolean {
          auto* s = static_cast<Stream*>(data);
          s->owner->on_output(*s);
          return s->fd >= 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        stream.get());
    return stream;
  };
  out_ = watch(out_fd, true);
  err_ = watch(err_fd, false);
  child_watch_ = g_child_watch_add(
      pid,
      +[](GPid child, gint status, gpointer data) {
        g_spawn_close_pid(child);
        static_cast<Sidecar*>(data)->on_exit(status);
      },
      this);
  return static_cast<int>(pid);
}

// Reads what the pipe holds now. The first line on standard output is the
// helper's word that it is ready; of standard error the last line is kept,
// to say why it ended. At the end of the pipe the stream closes.
void Sidecar::on_output(Stream& stream) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(stream.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      close(stream.fd);
      stream.fd = -1;
      // The caller's source ends with this call; it must not be removed twice.
      stream.source = 0;
      return;
    }
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    if (stream.is_stdout) {
      // A newline alone decides, so a first line that arrives in several pieces needs no buffer.
      if (!ready_ && chunk.find('\n') != std::string_view::npos) {
        ready_ = true;
        if (callbacks_.ready) callbacks_.ready(pid_);
      }
      continue;
    }
    for (char c : chunk) {
      if (c == '\n') {
        // Empty lines are skipped, so a trailing blank line does not wipe out the last real
        // message. Bytes past the limit are dropped until the next newline.
        if (!stream.partial.empty()) last_error_line_ = stream.partial;
        stream.partial.clear();
      } else if (stream.partial.size() < kMaxErrorLine) {
        stream.partial.push_back(c);
      }
    }
  }
}

void Sidecar::close_streams() {
  out_.reset();
  err_.reset();
}

void Sidecar::on_exit(int wait_status) {
  // A child watch fires once and then ends by itself, so its id must not be left for the
  // destructor to remove.
  child_watch_ = 0;
  // What the helper wrote before it ended is still in the pipes.
  for (Stream* stream : {out_.get(), err_.get()}) {
    if (stream && stream->fd >= 0) {
      // The reader zeroes the stream's source id because it expects to be called from that source.
      // Here it is not, so the id is saved first and the watch removed by hand if the pipe reached
      // its end.
      unsigned source = stream->source;
      on_output(*stream);
      if (stream->fd < 0 && source) g_source_remove(source);
    }
  }
  // A last message without a closing newline is still in the partial buffer and would be lost with
  // the streams.
  if (err_ && !err_->partial.empty()) last_error_line_ = err_->partial;
  close_streams();
  const int pid = pid_;
  pid_ = 0;
  // After a stop the end is not reported and the policy does not record it.
  if (stopped_) return;
  finish_run({pid, ready_, describe_wait_status(wait_status), last_error_line_, std::nullopt},
             began_);
}

// The timer is armed before the callback runs, so a callback that calls stop() also cancels the
// coming restart.
void Sidecar::finish_run(SidecarEnd end, RestartPolicy::Clock::time_point began) {
  end.restart_in = policy_.record_end(began, RestartPolicy::Clock::now());
  if (end.restart_in) {
    restart_timer_ = g_timeout_add(
        static_cast<guint>(end.restart_in->count()),
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<Sidecar*>(data);
          // Cleared before the restart, since a failed start may arm a new timer whose id would
          // otherwise be overwritten.
          self->restart_timer_ = 0;
          self->restart();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  if (callbacks_.ended) callbacks_.ended(end);
}

void Sidecar::restart() {
  if (stopped_) return;
  auto started = spawn();
  if (started) return;
  // A start that fails counts as a run that ended at once.
  finish_run({0, false, "could not be started: " + started.error(), "", std::nullopt},
             RestartPolicy::Clock::now());
}

}  // namespace ovex::shell
