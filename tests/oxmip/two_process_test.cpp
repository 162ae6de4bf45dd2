/*
 * Runs two copies of a peer program as separate processes and checks that a message and its reply
 * cross between two loopback addresses. The test talks to each process by lines over pipes. The
 * listener goes first, because the sender needs the port it prints. Each wait for a line or for an
 * exit has a time limit, so a stuck peer fails the test instead of hanging it.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program; it passes the test's own environment to the
// children.
extern char** environ;

namespace {

// A child process with pipes on its standard input and output.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int in[2], out[2];
    // On failure pid_ stays -1, so running() is false and the test stops there.
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child must not keep the parent's ends: holding the write end of its own input, it would
    // never see that input end.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    // These pointers lead into args, which lives until the constructor returns and so outlasts the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // With the parent's copy of the write end closed, read() can report the end of output once the
    // child's side is closed.
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Child() {
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
    // A reaped process id may already belong to another process, so only an unreaped child is
    // killed, then waited for so that no zombie stays.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool running() const { return pid_ > 0; }

  // The next output line, or empty after the deadline or at the end.
  std::string read_line(std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (true) {
      // One read may bring several lines. The rest stays in the buffer for the next call, which
      // looks there before it polls.
      auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      // Recomputed on each pass, so the deadline covers the whole line and not each chunk.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd fd{stdout_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[256];
      ssize_t n = read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void write_line(const std::string& line) {
    std::string text = line + "\n";
    (void)!write(stdin_, text.data(), text.size());
  }

  // Polls for up to 1500 x 10 ms, about 15 s. Returns the exit code, -1 if the child did not exit
  // normally, or -2 if it is still not reaped. Needs a running child, since waitpid takes -1 to
  // mean any child.
  int wait_exit() {
    int status = 0;
    for (int i = 0; i < 1500; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10'000);
    }
    return -2;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool reaped_ = false;
  std::string buffer_;
};

TEST(TwoProcesses, PeersOnDistinctLoopbackHostsExchangeMessages) {
  const std::string peer = OXMIP_TEST_PEER;
  Child listener({peer, "listen", "127.0.0.3"});
  ASSERT_TRUE(listener.running());
  std::string port_line = listener.read_line();
  ASSERT_TRUE(port_line.starts_with("PORT ")) << port_line;
  // Skips the five characters of "PORT ".
  std::string port = port_line.substr(5);

  Child sender({peer, "send", "127.0.0.2", "127.0.0.3", port, "hello over udp"});
  ASSERT_TRUE(sender.running());
  EXPECT_EQ(sender.read_line(), "GOT pong:hello over udp");
  EXPECT_EQ(sender.wait_exit(), 0);

  std::string from = listener.read_line();
  EXPECT_TRUE(from.starts_with("FROM 127.0.0.2:")) << from;
  EXPECT_EQ(listener.read_line(), "GOT hello over udp");
  // The listener is told to finish only after both of its lines have been read.
  listener.write_line("done");
  EXPECT_EQ(listener.wait_exit(), 0);
}

}  // namespace
