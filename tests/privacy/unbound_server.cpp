#include "unbound_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ovex::privacy::testing {
namespace fs = std::filesystem;

namespace {

fs::path find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  // A fixed list of the usual directories stands in when PATH is not set at all.
  std::istringstream dirs(path ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // unbound lives in sbin, which is not on every user's PATH.
  for (const char* dir : {"/usr/sbin", "/sbin"}) {
    fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("cannot find " + name);
}

// Starts a program with its output in `output`. The child is killed when the
// test program ends, also when it crashes, so no server outlives its test.
ovex::test::ChildProcess spawn(std::vector<std::string> argv, const fs::path& output) {
  // The full path replaces the bare name in argv before argv is moved into the child. Output and
  // errors go to the same file, so a failure can be read in one place.
  const std::string program = find_program(argv[0]);
  argv[0] = program;
  ovex::test::ChildProcess child(std::move(argv), {.input = ovex::test::Stream::discard(),
                                                   .output = ovex::test::Stream::file(output),
                                                   .errors = ovex::test::Stream::file(output),
                                                   .dies_with_test = true});
  if (!child.running()) throw std::runtime_error("cannot start " + program);
  return child;
}

int run(const std::vector<std::string>& argv, const fs::path& output) {
  // A child that yields no exit code counts as -1, so must_run treats it as a failure too.
  return spawn(argv, output).wait_exit().value_or(-1);
}

// Puts the program's own output into the exception, since the log usually vanishes with its
// temporary directory. The message uses argv[1], so the command needs at least one argument.
void must_run(const std::vector<std::string>& argv, const fs::path& output) {
  if (run(argv, output) != 0) {
    std::ifstream log(output);
    std::stringstream text;
    text << log.rdbuf();
    throw std::runtime_error(argv[0] + " " + argv[1] + " failed: " + text.str());
  }
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// A completed connect shows that something is listening on the port, though not which program it
// is.
bool accepts_tcp(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Tries the port by binding it and letting go at once; the type selects UDP or TCP. The answer
// holds for that moment only, as another program may take the port afterwards.
bool bindable(int type, std::uint16_t port) {
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "ovex-dns-XXXXXX").string();
  // mkdtemp replaces the six X characters in place with the name it chose, so it needs a writable
  // string, which then holds the path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code reports failure through it, so that a file that cannot be
  // removed does not throw out of a destructor.
  fs::remove_all(path_, ignored);
}

// Makes a CA, then a server key with a signing request, then the certificate signed by that CA.
// The order matters, since each step reads files of the earlier ones. Without name_in_alt_names
// the server name stands just in the subject's CN. The prefix lets several sets share a directory.
TestPki make_pki(const fs::path& dir, const std::string& prefix, const std::string& server_name,
                 bool name_in_alt_names) {
  TestPki pki{dir / (prefix + "-ca.pem"), dir / (prefix + "-server.pem"),
              dir / (prefix + "-server.key")};
  fs::path ca_key = dir / (prefix + "-ca.key");
  fs::path csr = dir / (prefix + "-server.csr");
  fs::path extensions = dir / (prefix + "-server.ext");
  fs::path log = dir / (prefix + "-openssl.log");
  write_file(extensions,
             "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
             "extendedKeyUsage=serverAuth\n" +
                 (name_in_alt_names ? "subjectAltName=DNS:" + server_name + "\n" : ""));
  // The CA signs itself and lasts two days. -nodes leaves its key unencrypted, so that no step
  // stops to ask for a passphrase.
  must_run({"openssl",
            "req",
            "-x509",
            "-newkey",
            "ec",
            "-pkeyopt",
            "ec_paramgen_curve:prime256v1",
            "-nodes",
            "-keyout",
            ca_key,
            "-out",
            pki.ca_file,
            "-days",
            "2",
            "-subj",
            "/CN=Ovex " + prefix + " test CA",
            "-addext",
            "basicConstraints=critical,CA:TRUE",
            "-addext",
            "keyUsage=critical,keyCertSign,cRLSign"},
           log);
  must_run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", pki.server_key, "-out", csr, "-subj", "/CN=" + server_name},
           log);
  // The extensions are given here because the request does not carry them; without the file the
  // certificate would lack the alternative name.
  must_run({"openssl", "x509", "-req", "-in", csr, "-CA", pki.ca_file, "-CAkey", ca_key,
            "-CAcreateserial", "-out", pki.server_cert, "-days", "2", "-extfile", extensions},
           log);
  return pki;
}

// Binds to port 0 to let the system choose, reads the number back and closes the socket. The port
// must then be free for both UDP and TCP, because unbound serves both on the same number; if not,
// another is tried, up to 50 times.
std::uint16_t unused_port() {
  for (int tries = 0; tries < 50; ++tries) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    std::uint16_t port = ntohs(address.sin_port);
    if (bindable(SOCK_DGRAM, port) && bindable(SOCK_STREAM, port)) return port;
  }
  throw std::runtime_error("no free port on 127.0.0.1");
}

UnboundServer::UnboundServer(Options options) : options_(std::move(options)) {
  // Another test program may take the port between our check and unbound's
  // bind; a server that does not come up is started again on a new port.
  for (int tries = 0; tries < 5 && !server_; ++tries) {
    // The configuration contains the port and unbound reads it at start, so these three steps must
    // keep their order.
    port_ = unused_port();
    write_config();
    start();
  }
  if (!server_) throw std::runtime_error("unbound did not start");
}

UnboundServer::~UnboundServer() {
  stop();
}

void UnboundServer::write_config() {
  std::string dir = dir_.path().string();
  std::string port = std::to_string(port_);
  // The static zone "." makes unbound answer each name from local-data or deny it, so no query
  // leaves the machine. Without daemonizing, the child we hold is the server itself; log-queries
  // feeds queried_names(), and the round robin is off so that records keep their order.
  std::string config =
      "server:\n"
      "  verbosity: 1\n"
      "  interface: 127.0.0.1@" +
      port +
      "\n"
      "  port: " +
      port +
      "\n"
      "  do-ip6: no\n"
      "  do-daemonize: no\n"
      "  chroot: \"\"\n"
      "  username: \"\"\n"
      "  directory: \"" +
      dir +
      "\"\n"
      "  pidfile: \"\"\n"
      "  logfile: \"" +
      dir +
      "/unbound.log\"\n"
      "  use-syslog: no\n"
      "  log-queries: yes\n"
      "  access-control: 127.0.0.0/8 allow\n"
      "  module-config: \"iterator\"\n"
      "  local-zone: \".\" static\n"
      "  rrset-roundrobin: no\n"
      "  num-threads: 1\n"
      "  so-reuseport: no\n";
  // unbound offers TLS on an interface whose port equals tls-port. Using the same number turns the
  // TCP side of this port into TLS.
  if (!options_.tls_cert.empty()) {
    config += "  tls-port: " + port + "\n";
    config += "  tls-service-pem: \"" + options_.tls_cert.string() + "\"\n";
    config += "  tls-service-key: \"" + options_.tls_key.string() + "\"\n";
  }
  // Each record is wrapped in double quotes, so it must not contain any itself.
  for (const auto& record : options_.local_data) config += "  local-data: \"" + record + "\"\n";
  config += "remote-control:\n  control-enable: no\n";
  write_file(dir_.path() / "unbound.conf", config);
}

// Reports failure by leaving server_ empty; the callers decide whether to try again on a new port
// or on the same one.
void UnboundServer::start() {
  auto server =
      spawn({"unbound", "-d", "-c", (dir_.path() / "unbound.conf").string()}, dir_.path() / "out");
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    // It ended: port taken or bad config.
    if (server.wait_status(std::chrono::seconds(0))) return;
    // Tried after the check for an ended child, because another program holding the port would
    // accept the connection as well.
    if (accepts_tcp(port_)) {
      server_.emplace(std::move(server));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void UnboundServer::stop() {
  // Makes a second stop harmless, as when the destructor runs after an explicit stop().
  if (!server_) return;
  // One that does not end on its own in a while is killed, so that the test goes on.
  server_->stop(SIGTERM, std::chrono::seconds(10));
  server_.reset();
}

// Keeps the port, unlike the constructor, which may move to another. The old port can stay taken
// for a moment, so the start is repeated with pauses of 50 ms.
void UnboundServer::restart() {
  stop();
  for (int tries = 0; tries < 50 && !server_; ++tries) {
    start();
    if (!server_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!server_) throw std::runtime_error("unbound did not restart");
}

// Returns the names in log order, in lower case, with their final dot and with repeats. A log that
// does not exist yet gives an empty list.
std::vector<std::string> UnboundServer::queried_names() const {
  // Query lines read "info: 127.0.0.1 name. A IN".
  std::ifstream log(dir_.path() / "unbound.log");
  std::vector<std::string> names;
  std::string line;
  while (std::getline(log, line)) {
    auto at = line.find("info: 127.0.0.1 ");
    if (at == std::string::npos) continue;
    std::istringstream fields(line.substr(at + 16));
    std::string name;
    fields >> name;
    // A client may send a name in mixed case. The unsigned char matters, as tolower is undefined
    // for negative values.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    names.push_back(name);
  }
  return names;
}

bool UnboundServer::was_asked(const std::string& name) const {
  std::string wanted = name;
  // Logged names end in a dot, so "A.test" has to become "a.test." before the comparison.
  if (wanted.empty() || wanted.back() != '.') wanted += '.';
  std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto names = queried_names();
  return std::find(names.begin(), names.end(), wanted) != names.end();
}

}  // namespace ovex::privacy::testing
