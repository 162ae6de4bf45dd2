// ovex-db: the database server that the browser starts for its front end.
//
//   ovex-db serve --http=127.0.0.1:8090 --dir=../pb_data
//
// The access token comes from the environment (OVEX_DB_TOKEN), never from the
// command line, whose arguments anyone on the machine can read. Without it the
// server keeps a token of its own in a private file in the data directory.
// The application's origins for CORS come from OVEX_DB_ORIGINS. A program that
// holds the address itself hands its listening socket down and names it in
// OVEX_DB_LISTEN_FD; the server then serves that socket and binds nothing.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "db/server.h"
#include "db/store.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: ovex-db serve [--http=127.0.0.1:8090] [--dir=pb_data]\n"
    "Environment: OVEX_DB_TOKEN (access token), OVEX_DB_ORIGINS (allowed origins),\n"
    "             OVEX_DB_LISTEN_FD (a listening socket to serve instead of binding)\n";
constexpr std::string_view kDefaultOrigin = "ovex://localhost";
constexpr std::size_t kMinTokenLength = 16;
// A server left over from an earlier run ends within moments of its parent;
// a new one waits this long for the port and the directory to come free.
constexpr auto kStartPatience = std::chrono::seconds(6);

struct Options {
  std::string http = "127.0.0.1:8090";
  bool http_given = false;
  std::string dir = "pb_data";
};

std::optional<Options> parse_args(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != "serve") return std::nullopt;
  Options options;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto take = [&](std::string_view flag, std::string& out) {
      if (arg.starts_with(std::string(flag) + "=")) {
        out = std::string(arg.substr(flag.size() + 1));
        return true;
      }
      if (arg == flag && i + 1 < argc) {
        out = argv[++i];
        return true;
      }
      return false;
    };
    if (take("--http", options.http)) {
      options.http_given = true;
      continue;
    }
    if (take("--dir", options.dir)) continue;
    return std::nullopt;
  }
  return options;
}

// The token kept in the data directory, created on first use, readable by the
// owner alone.
ovex::Result<std::string> file_token(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto path = dir / "ovex-db.token";
  if (std::ifstream in(path); in) {
    std::string token;
    std::getline(in, token);
    if (token.size() >= kMinTokenLength) return token;
  }
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  std::string token;
  for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return ovex::fail(fmt::format("Failed to write {}", path.string()));
  fchmod(fd, 0600);
  std::string line = token + "\n";
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  if (!ok) return ovex::fail(fmt::format("Failed to write {}", path.string()));
  return token;
}

// The descriptor of a listening socket handed down by the parent: none when
// OVEX_DB_LISTEN_FD is unset, an error when it names no descriptor.
ovex::Result<std::optional<int>> handed_down_socket() {
  const char* text = std::getenv("OVEX_DB_LISTEN_FD");
  if (!text) return std::nullopt;
  std::string_view value(text);
  int fd = -1;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), fd);
  if (ec != std::errc() || end != value.data() + value.size() || fd < 0 || ::fcntl(fd, F_GETFD) < 0)
    return ovex::fail(fmt::format("OVEX_DB_LISTEN_FD names no open descriptor: {}", value));
  unsetenv("OVEX_DB_LISTEN_FD");
  // Nothing this process starts needs it.
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  // The data directory holds the user's records: what the server creates there
  // is the user's alone, whatever the umask it was started with.
  ::umask(077);
  auto options = parse_args(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  if (sodium_init() < 0) {
    std::cerr << "ovex-db: cannot initialise the random source\n";
    return 1;
  }
  auto listen = ovex::db::parse_listen_address(options->http);
  if (!listen) {
    std::cerr << "ovex-db: " << listen.error() << "\n";
    return 2;
  }
  auto handed_down = handed_down_socket();
  if (!handed_down) {
    std::cerr << "ovex-db: " << handed_down.error() << "\n";
    return 2;
  }

  std::string token;
  bool token_from_parent = false;
  if (const char* env = std::getenv("OVEX_DB_TOKEN"); env && *env) {
    token = env;
    token_from_parent = true;
    // Nothing this process starts needs it.
    unsetenv("OVEX_DB_TOKEN");
    if (token.size() < kMinTokenLength) {
      std::cerr << "ovex-db: OVEX_DB_TOKEN is too short\n";
      return 2;
    }
  } else {
    auto stored = file_token(options->dir);
    if (!stored) {
      std::cerr << "ovex-db: " << stored.error() << "\n";
      return 1;
    }
    token = std::move(*stored);
  }
  std::vector<std::string> origins{std::string(kDefaultOrigin)};
  if (const char* env = std::getenv("OVEX_DB_ORIGINS"); env) {
    origins = ovex::db::parse_origin_list(env);
  }

  // Signals are taken synchronously by the main thread below, so the worker
  // threads started later must not receive them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  const pid_t parent = getppid();

  std::unique_ptr<ovex::db::Store> store;
  std::unique_ptr<ovex::db::Server> server;
  auto deadline = std::chrono::steady_clock::now() + kStartPatience;
  while (true) {
    std::string failure;
    auto opened = ovex::db::Store::open(options->dir);
    if (opened) {
      store = std::move(*opened);
      server = std::make_unique<ovex::db::Server>(
          *store, ovex::db::ServerOptions{.address = listen->first,
                                          .port = listen->second,
                                          .access = ovex::db::AccessPolicy(token, origins),
                                          .threads = 4,
                                          .listen_fd = handed_down->value_or(-1)});
      auto started = server->start();
      if (started && *handed_down && options->http_given && server->port() != listen->second)
        started = ovex::fail(fmt::format("The handed-down socket listens on port {}, not on {}",
                                         server->port(), options->http));
      if (started) break;
      // A socket that is not right stays wrong however long the wait.
      if (*handed_down) {
        std::cerr << "ovex-db: " << started.error() << "\n";
        return 2;
      }
      failure = started.error();
      server.reset();
      store.reset();
    } else {
      failure = opened.error();
    }
    // The wait is for an earlier server to let go of the port and the
    // directory; it makes no room on a full disk.
    if (failure == ovex::db::kDiskFullError || std::chrono::steady_clock::now() >= deadline) {
      std::cerr << "ovex-db: " << failure << "\n";
      return 1;
    }
    // Waiting for the port is also waiting for a signal to give up.
    timespec pause{0, 200'000'000};
    if (sigtimedwait(&signals, nullptr, &pause) > 0) return 1;
  }

  std::cout << fmt::format("Server started at http://{}:{}\n", listen->first, server->port())
            << fmt::format("Data directory: {}\n", options->dir) << std::flush;

  // A token handed down by the parent is good for the parent's run only, so the
  // server ends with it; the next run starts a fresh server on the same data.
  while (true) {
    timespec wait{0, 200'000'000};
    int received = sigtimedwait(&signals, nullptr, &wait);
    if (received > 0) break;
    if (token_from_parent && getppid() != parent) break;
  }
  server->stop();
  server.reset();
  store.reset();
  return 0;
}
