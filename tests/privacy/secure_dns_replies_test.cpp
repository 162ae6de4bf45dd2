// The resolver against a DNS-over-TLS server of the test's own on 127.0.0.1,
// for what servers answer that unbound does not: a certificate that names the
// server only in its common name, FORMERR to a query with EDNS, an extended
// response code and bytes after a reply.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <optional>
#include <string>
#include <vector>

#include "privacy/secure_dns_resolver.h"
#include "scripted_dot_server.h"
#include "support/eventually.h"
#include "unbound_server.h"

namespace ovex::privacy {
namespace {

namespace asio = boost::asio;
using testing::make_reply;
using testing::Message;
using testing::ReplyShape;
using testing::ScriptedDotServer;

constexpr const char* kServerName = "dns.ovex.test";

class SecureDnsReplies : public ::testing::Test {
 protected:
  Result<std::vector<asio::ip::address>> lookup(const ScriptedDotServer& server,
                                                const std::string& name) {
    asio::io_context io;
    auto resolver = DnsResolver::create(
        io.get_executor(),
        ResolverConfig{{{server.endpoint(), DnsTransport::Tls, std::string(kServerName)}}},
        ResolverOptions{.timeout = std::chrono::seconds(30),
                        .attempts = 1,
                        .use_hosts_file = false,
                        .ca_file = pki_.ca_file.string()});
    auto answer = asio::co_spawn(io, resolver->lookup_ip(name), asio::use_future);
    ovex::test::run_in_time(io, "the lookup to end");
    return answer.get();
  }

  static std::vector<std::string> texts(const std::vector<asio::ip::address>& addresses) {
    std::vector<std::string> out;
    for (const auto& address : addresses) out.push_back(address_text(address));
    return out;
  }

  testing::TempDir dir_;
  testing::TestPki pki_ = testing::make_pki(dir_.path(), "replies", kServerName);
};

// RFC 9525 6.3: the server's name is looked for in the subjectAltName only.
TEST_F(SecureDnsReplies, CertificateNamingTheServerOnlyInItsCommonNameIsRefused) {
  auto common_name_only = testing::make_pki(dir_.path(), "cn-only", kServerName, false);
  // Trusted by the same CA as the resolver's, so only the name can refuse it.
  pki_.ca_file = common_name_only.ca_file;
  ScriptedDotServer server(common_name_only.server_cert, common_name_only.server_key,
                           [](const Message& query) {
                             return make_reply(query, {.addresses = {{192, 0, 2, 1}}});
                           });
  auto answer = lookup(server, "cn.ovex.test");
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("certificate verify failed: hostname mismatch"), std::string::npos)
      << answer.error();
  EXPECT_TRUE(server.queries().empty());
}

TEST_F(SecureDnsReplies, RepliesAreTakenOnlyAsTheServerMeantThem) {
  struct Case {
    const char* what;
    ReplyShape reply;
    // The reply to a query without an OPT record, when it differs.
    std::optional<ReplyShape> reply_without_opt;
    std::vector<std::string> addresses;  // empty: the lookup fails
    std::string cause;
    // Whether each query the server got carried an OPT record.
    std::vector<bool> queries_with_opt;
  };
  const Case cases[] = {
      {"FORMERR to EDNS is asked again without it",
       {.rcode = 1},
       ReplyShape{.addresses = {{192, 0, 2, 7}}},
       {"192.0.2.7"},
       "",
       {true, false}},
      {"FORMERR from a server that speaks EDNS is an error",
       {.rcode = 1, .opt_extended_rcode = 0},
       std::nullopt,
       {},
       "answered FORMERR",
       {true}},
      {"BADVERS in the OPT record is an error, not an empty answer",
       {.rcode = 0, .opt_extended_rcode = 1},
       std::nullopt,
       {},
       "answered BADVERS",
       {true}},
      {"an extended code beyond the known ones is named by its number",
       {.rcode = 2, .opt_extended_rcode = 2},
       std::nullopt,
       {},
       "answered RCODE 34",
       {true}},
      {"bytes after the last record refuse the reply",
       {.addresses = {{192, 0, 2, 8}}, .opt_extended_rcode = 0, .trailing = {0xde, 0xad, 0xbe}},
       std::nullopt,
       {},
       "malformed reply: 3 bytes after the last record",
       {true}},
      {"a reply with its OPT record is taken whole",
       {.addresses = {{192, 0, 2, 9}, {192, 0, 2, 10}}, .opt_extended_rcode = 0},
       std::nullopt,
       {"192.0.2.9", "192.0.2.10"},
       "",
       {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDotServer server(pki_.server_cert, pki_.server_key, [&](const Message& query) {
      return make_reply(query,
                        testing::has_opt(query) ? c.reply : c.reply_without_opt.value_or(c.reply));
    });
    auto answer = lookup(server, "replies.ovex.test");
    if (c.addresses.empty()) {
      EXPECT_FALSE(answer) << "answered with addresses";
      if (!answer) {
        EXPECT_NE(answer.error().find(c.cause), std::string::npos) << answer.error();
      }
    } else if (answer) {
      EXPECT_EQ(texts(*answer), c.addresses);
    } else {
      ADD_FAILURE() << answer.error();
    }
    std::vector<bool> with_opt;
    for (const auto& query : server.queries()) with_opt.push_back(testing::has_opt(query));
    EXPECT_EQ(with_opt, c.queries_with_opt);
  }
}

}  // namespace
}  // namespace ovex::privacy
