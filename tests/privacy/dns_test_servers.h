#pragma once

// The servers every secure DNS suite runs against: unbound over TLS with a
// certificate of a test CA, and a plain unbound for the leak test. Their data
// uses documentation addresses only; nothing outside the loopback is asked.

#include <filesystem>

#include "privacy/secure_dns.h"
#include "unbound_server.h"

namespace ovex::privacy::testing {

inline constexpr const char* kTlsName = "dns.ovex.test";

struct DnsTestServers {
  DnsTestServers();

  // Settings that keep every exchange of a SecureDns on these servers.
  SecureDnsSettings settings() const;

  TempDir dir;
  TestPki pki;
  // Another CA with a certificate for the same name, which the resolver must not trust.
  TestPki other_pki;
  std::filesystem::path hosts_file;
  UnboundServer secure;
  UnboundServer plain;
};

// The servers of this test program, started on first use.
DnsTestServers& dns_test_servers();

}  // namespace ovex::privacy::testing
