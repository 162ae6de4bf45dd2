#include "dns_test_servers.h"

#include <fstream>

namespace ovex::privacy::testing {

namespace {

std::filesystem::path write_hosts(const std::filesystem::path& dir) {
  auto path = dir / "hosts";
  std::ofstream hosts(path);
  hosts << "# hosts file of the tests\n192.0.2.99 hosts-only.ovex.test\n";
  return path;
}

}  // namespace

DnsTestServers::DnsTestServers()
    : pki(make_pki(dir.path(), "trusted", kTlsName)),
      other_pki(make_pki(dir.path(), "other", kTlsName)),
      hosts_file(write_hosts(dir.path())),
      secure({
          .local_data =
              {
                  "two.ovex.test. A 192.0.2.10",
                  "two.ovex.test. A 192.0.2.11",
                  "one.ovex.test. A 192.0.2.20",
                  "six.ovex.test. AAAA 2001:db8::5",
                  "long6.ovex.test. AAAA 2001:db8:0:0:1:0:0:1",
                  "same.whoami.ovex.test. A 192.0.2.1",
                  "same.whoami.ovex.test. A 192.0.2.2",
                  "diff.whoami.ovex.test. A 192.0.2.1",
                  "secureonly.whoami.ovex.test. A 192.0.2.1",
              },
          .tls_cert = pki.server_cert,
          .tls_key = pki.server_key,
      }),
      plain({
          .local_data =
              {
                  "same.whoami.ovex.test. A 192.0.2.2",
                  "same.whoami.ovex.test. A 192.0.2.1",
                  "diff.whoami.ovex.test. A 198.51.100.7",
                  "plainonly.whoami.ovex.test. A 198.51.100.8",
              },
      }) {}

SecureDnsSettings DnsTestServers::settings() const {
  SecureDnsSettings s;
  s.resolver_address = "127.0.0.1";
  s.resolver_port = secure.port();
  s.tls_name = kTlsName;
  s.ca_file = pki.ca_file.string();
  s.leak_test_servers = {{boost::asio::ip::make_address("127.0.0.1"), plain.port()}};
  s.hosts_file = hosts_file.string();
  s.who_am_i_name = "same.whoami.ovex.test";
  return s;
}

DnsTestServers& dns_test_servers() {
  static DnsTestServers servers;
  return servers;
}

}  // namespace ovex::privacy::testing
