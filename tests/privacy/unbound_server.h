#pragma once

// A real unbound on 127.0.0.1, started by the tests: answers come only from its
// local data (`local-zone: "." static`, so it never asks anybody else), in the
// order they are listed (`rrset-roundrobin: no`), and every query it receives is
// written to its log, so a test can tell whether a name reached it at all.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace ovex::privacy::testing {

// A directory that is removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A certificate authority and a server certificate for `server_name`, made with
// the openssl tool. The name stands in the subject's common name and, unless
// `name_in_alt_names` is false, in the subjectAltName too.
struct TestPki {
  std::filesystem::path ca_file;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};
TestPki make_pki(const std::filesystem::path& dir, const std::string& prefix,
                 const std::string& server_name, bool name_in_alt_names = true);

class UnboundServer {
 public:
  struct Options {
    std::vector<std::string> local_data;
    // When set, TCP on the port speaks DNS over TLS with this certificate;
    // UDP on the same port stays plain DNS.
    std::filesystem::path tls_cert;
    std::filesystem::path tls_key;
  };

  explicit UnboundServer(Options options);
  ~UnboundServer();
  UnboundServer(const UnboundServer&) = delete;
  UnboundServer& operator=(const UnboundServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Stops the server and starts it again on the same port; connections that
  // clients kept open are gone afterwards.
  void restart();
  // The names of the queries it has received so far, in lower case.
  std::vector<std::string> queried_names() const;
  bool was_asked(const std::string& name) const;

 private:
  void start();
  void stop();
  void write_config();

  Options options_;
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::optional<ovex::test::ChildProcess> server_;
};

// A port on 127.0.0.1 that nothing listens on (free at the time of the call).
std::uint16_t unused_port();

}  // namespace ovex::privacy::testing
