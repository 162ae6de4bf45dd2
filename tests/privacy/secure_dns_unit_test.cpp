// Parts of the secure DNS service that need no server: the message format, the
// answer cache on a hand-moved clock, the provider table and the JSON forms.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_future.hpp>

#include <optional>
#include <string>
#include <vector>

#include "privacy/secure_dns.h"
#include "privacy/secure_dns_resolver.h"
#include "privacy/secure_dns_wire.h"
#include "support/eventually.h"
#include "support/scoped_env.h"

namespace ovex::privacy {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Encodes a name that the test expects to be valid. EXPECT is used because a gtest ASSERT cannot
// stand in a function that returns a value, so on a refused name the failure is recorded and the
// caller goes on with empty bytes.
Bytes wire_name(std::string_view name) {
  auto encoded = wire::encode_name(name);
  EXPECT_TRUE(encoded) << name;
  return encoded.value_or(Bytes{});
}

// Builds replies by hand, the way a server lays them out.
struct Reply {
  Bytes bytes;

  // Writes the 12-byte header and the single question, so the first record added starts right
  // after them. The answer count is a promise: the caller must add that many records itself,
  // unless the test wants a reply that breaks it.
  Reply(std::uint16_t id, std::uint16_t flags, const Bytes& qname, std::uint16_t qtype,
        std::uint16_t answers) {
    put16(id);
    put16(flags);
    put16(1);
    put16(answers);
    put16(0);
    put16(0);
    append(qname);
    put16(qtype);
    put16(wire::kClassIn);
  }
  // DNS numbers go high byte first, so 300 (0x012c) becomes the bytes 0x01, 0x2c.
  void put16(std::uint16_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  void append(const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
  // A record whose owner is given as wire bytes (a name or a pointer).
  void record(const Bytes& owner, std::uint16_t type, const Bytes& rdata) {
    append(owner);
    put16(type);
    put16(wire::kClassIn);
    // The lifetime is a 32-bit field, written as two halves: 0 and 300 make 300 seconds.
    put16(0);
    put16(300);
    // The length follows the data given, so an address of three bytes gets a true length of 3 and
    // is wrong only for its type.
    put16(static_cast<std::uint16_t>(rdata.size()));
    append(rdata);
  }
};

// The two top bits of 0xc0 mark a compression pointer and the rest is the offset: 0x0c is 12, the
// first byte after the header, where the question's name begins.
const Bytes kPointerToQuestion{0xc0, 0x0c};

TEST(SecureDnsWire, EncodesNames) {
  struct Case {
    std::string name;
    std::optional<Bytes> wire;
  };
  // In the wire form each label follows its length and a zero byte ends the name, so a trailing
  // dot changes nothing. Case is kept, and a label beyond ASCII becomes its "xn--" form. The
  // refused names have no label, an empty one, a forbidden character, a label above 63 bytes, or
  // too long a whole: four labels of 63 take 4 * 64 + 1 = 257 bytes, above the limit of 255.
  const Case cases[] = {
      {"a.bc", Bytes{1, 'a', 2, 'b', 'c', 0}},
      {"a.bc.", Bytes{1, 'a', 2, 'b', 'c', 0}},
      {"Mixed-Case_1.x",
       Bytes{12, 'M', 'i', 'x', 'e', 'd', '-', 'C', 'a', 's', 'e', '_', '1', 1, 'x', 0}},
      {"b\xc3\xbc"
       "cher.de",
       Bytes{13, 'x', 'n', '-', '-', 'b', 'c', 'h', 'e', 'r', '-', 'k', 'v', 'a', 2, 'd', 'e', 0}},
      {"", std::nullopt},
      {".", std::nullopt},
      {"a..b", std::nullopt},
      {"white space.test", std::nullopt},
      {"semi;colon.test", std::nullopt},
      {std::string(64, 'a') + ".test", std::nullopt},
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(63, 'd'),
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto encoded = wire::encode_name(c.name);
    if (c.wire) {
      ASSERT_TRUE(encoded) << c.name << ": " << encoded.error();
      EXPECT_EQ(*encoded, *c.wire) << c.name;
    } else {
      ASSERT_FALSE(encoded) << c.name;
      // Just the start of the message is compared, as the rest may differ from case to case.
      EXPECT_TRUE(encoded.error().starts_with("invalid name")) << encoded.error();
    }
  }
  // The longest name that fits: 3 * 64 + 62 + 1 = 255 bytes, two fewer than the last refused case
  // above.
  EXPECT_TRUE(wire::encode_name(std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                std::string(63, 'c') + "." + std::string(61, 'd')));
  // A long text is refused before IDNA mapping, whose cost grows with the
  // square of its length, and the error does not repeat it.
  std::string long_name;
  while (long_name.size() < 64 * 1024) long_name += "\xc3\xa9.";
  // Each turn of the loop adds three bytes, two for the letter and one for the dot, so the text
  // ends at 65538 bytes, far beyond the bound of 1024 that the error names.
  auto refused = wire::encode_name(long_name);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid name: longer than 1024 bytes");
}

TEST(SecureDnsWire, KeepsTheFirstAddressesOfALongAnswer) {
  Bytes qname = wire_name("many.ovex.test");
  // Flags 0x8180 mark a reply with recursion desired and available and a result code of 0.
  Reply reply(5, 0x8180, qname, wire::kTypeA, 200);
  for (int i = 0; i < 200; ++i)
    reply.record(kPointerToQuestion, wire::kTypeA,
                 {10, 0, static_cast<std::uint8_t>(i / 256), static_cast<std::uint8_t>(i)});
  // The result has two layers. The outer one holds an error when the message is malformed; the
  // inner one is empty when the message is no answer to this question. Both must be checked before
  // the answer is read.
  auto parsed = wire::parse_answer(reply.bytes, 5, qname, wire::kTypeA);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_TRUE(*parsed);
  ASSERT_EQ((*parsed)->addresses.size(), 32u);
  EXPECT_EQ(address_text((*parsed)->addresses.front()), "10.0.0.0");
  EXPECT_EQ(address_text((*parsed)->addresses.back()), "10.0.0.31");
}

TEST(SecureDnsWire, PadsQueriesForEncryptedLinks) {
  for (std::string name :
       {std::string("a.b"), std::string("two.ovex.test"), std::string(60, 'x') + ".example"}) {
    auto qname = wire_name(name);
    auto plain = wire::build_query(0x1234, qname, wire::kTypeA);
    // Header, name, then two bytes each for type and class. For "a.b" the name takes 5 bytes, so
    // the query has 12 + 5 + 4 = 21.
    EXPECT_EQ(plain.size(), 12 + qname.size() + 4);
    EXPECT_EQ(plain[11], 0);  // no additional record
    // The last argument is the block size. Names of different lengths must all come out at a
    // multiple of 128 bytes, so that the size of an encrypted message says little about the name
    // in it.
    auto padded = wire::build_query(0x1234, qname, wire::kTypeA, 128);
    EXPECT_EQ(padded.size() % 128, 0u) << name;
    // Byte 11 is the low half of the additional record count; padding adds one such record, where
    // the plain query has none.
    EXPECT_EQ(padded[11], 1);
    // Recursion desired, one question, the id as given.
    EXPECT_EQ(padded[0], 0x12);
    EXPECT_EQ(padded[1], 0x34);
    EXPECT_EQ(padded[2], 0x01);
  }
}

TEST(SecureDnsWire, FollowsAliasesToTheAddresses) {
  Bytes qname = wire_name("www.ovex.test");
  // Four answers are promised: the alias, its two addresses and one address of an unrelated name.
  Reply reply(7, 0x8180, qname, wire::kTypeA, 4);
  Bytes target = wire_name("edge.ovex.test");
  reply.record(kPointerToQuestion, wire::kTypeCname, target);
  reply.record(target, wire::kTypeA, {192, 0, 2, 1});
  reply.record(target, wire::kTypeA, {192, 0, 2, 2});
  // No alias leads to this owner, so its address must not show up in the result although it sits
  // in the same answer section.
  reply.record(wire_name("other.ovex.test"), wire::kTypeA, {203, 0, 113, 9});
  // The name asked for differs from the reply's in case. encode_name keeps case, so this passes
  // only if the parser compares names without regard to it.
  auto parsed = wire::parse_answer(reply.bytes, 7, wire_name("WWW.ovex.test"), wire::kTypeA);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_TRUE(*parsed);
  std::vector<std::string> texts;
  for (const auto& a : (*parsed)->addresses) texts.push_back(address_text(a));
  EXPECT_EQ(texts, (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
  EXPECT_EQ((*parsed)->rcode, 0);
}

// An answer may list an alias chain's links in any order; the chain is
// followed link by link, up to the resolver's bound on its length, and a loop
// ends it.
TEST(SecureDnsWire, FollowsAliasChainsInAnyOrder) {
  const Bytes qname = wire_name("start.ovex.test");
  // Names the i-th link of the chain: link 0 is the name in the question, link 1 is "l1.ovex.test"
  // and so on.
  auto link = [&](int i) {
    return i == 0 ? qname : wire_name("l" + std::to_string(i) + ".ovex.test");
  };
  struct Case {
    const char* what;
    int links;
    bool reversed;
    int loop_back_to;  // -1: the chain ends in an address
    // The number of addresses the parser should find: one if the chain can be walked to its end,
    // none if it is too long or loops.
    std::size_t addresses;
  } cases[] = {
      {"forward", 40, false, -1, 1},
      {"reversed", 40, true, -1, 1},
      {"reversed at the bound", static_cast<int>(wire::kMaxAliasLinks), true, -1, 1},
      {"reversed past the bound", static_cast<int>(wire::kMaxAliasLinks) + 1, true, -1, 0},
      {"forward past the bound", static_cast<int>(wire::kMaxAliasLinks) + 1, false, -1, 0},
      {"a loop", 10, true, 3, 0},
  };
  for (const auto& c : cases) {
    std::vector<int> order(c.links);
    // With three links, forward gives 0, 1, 2 and reversed gives 2, 1, 0. In the reversed order a
    // single pass from top to bottom would get no further than one link, so the parser has to look
    // back at earlier records.
    for (int i = 0; i < c.links; ++i) order[i] = c.reversed ? c.links - 1 - i : i;
    // One more than the aliases, for the address record that closes the message.
    Reply reply(11, 0x8180, qname, wire::kTypeA, static_cast<std::uint16_t>(c.links + 1));
    for (int i : order) {
      const bool last = i == c.links - 1;
      // In the loop case link 9 points back to link 3, so the walk goes round links 3 to 9 and
      // does not reach the address.
      reply.record(link(i), wire::kTypeCname,
                   last && c.loop_back_to >= 0 ? link(c.loop_back_to) : link(i + 1));
    }
    // Added in the loop case too, where its owner is a name that no alias points at. It must then
    // be left out of the result.
    reply.record(link(c.links), wire::kTypeA, {192, 0, 2, 7});
    auto parsed = wire::parse_answer(reply.bytes, 11, qname, wire::kTypeA);
    // A chain that is too long or loops is no parse error: the message is still read as a valid
    // answer, just one without addresses.
    ASSERT_TRUE(parsed) << c.what << ": " << parsed.error();
    ASSERT_TRUE(*parsed) << c.what;
    EXPECT_EQ((*parsed)->addresses.size(), c.addresses) << c.what;
  }
}

TEST(SecureDnsWire, TellsOtherRepliesFromBrokenOnes) {
  Bytes qname = wire_name("a.ovex.test");
  struct Case {
    const char* what;
    Bytes message;
    std::uint16_t qtype;
    // Ignored means success with an empty inner value, Broken an error, Read an answer marked
    // truncated, and Whole an answer with its OPT record seen and its one address kept.
    enum { Ignored, Broken, Read, Whole } expect;
  };
  // Starts from a reply that would be accepted apart from its promised answer, which the change
  // has to supply. Each case gets a fresh reply, so one change cannot leak into the next.
  auto with = [&](auto change) {
    Reply reply(9, 0x8180, qname, wire::kTypeA, 1);
    change(reply);
    return reply.bytes;
  };
  // An answer of one address followed by OPT records with the given owners.
  auto with_opt = [&](std::vector<Bytes> owners, Bytes trailing = {}) {
    return with([&](Reply& r) {
      r.record(kPointerToQuestion, wire::kTypeA, {1, 2, 3, 4});
      for (const auto& owner : owners) {
        r.append(owner);
        // An OPT record reuses the usual fields: the class holds the UDP payload size, here 1232,
        // the four lifetime bytes hold extended flags, and the last zero is an empty data length.
        r.put16(wire::kTypeOpt);
        r.put16(1232);
        r.put16(0);
        r.put16(0);
        r.put16(0);
      }
      // The constructor wrote an additional count of 0, so its low byte is patched here to the
      // number of OPT records. The trailing bytes are not counted, which is what makes them
      // surplus.
      r.bytes[11] = static_cast<std::uint8_t>(owners.size());
      r.append(trailing);
    });
  };
  // 0x0100 has recursion desired but lacks the top bit that marks a reply.
  Reply query_not_reply(9, 0x0100, qname, wire::kTypeA, 0);
  Reply other_id(10, 0x8180, qname, wire::kTypeA, 0);
  Reply other_name(9, 0x8180, wire_name("b.ovex.test"), wire::kTypeA, 0);
  // 0x8380 is 0x8180 with the truncation bit 0x0200 added.
  Reply truncated(9, 0x8380, qname, wire::kTypeA, 0);
  const Case cases[] = {
      {"a query, not a reply", query_not_reply.bytes, wire::kTypeA, Case::Ignored},
      {"another id", other_id.bytes, wire::kTypeA, Case::Ignored},
      {"another name", other_name.bytes, wire::kTypeA, Case::Ignored},
      {"another type", other_id.bytes, wire::kTypeAaaa, Case::Ignored},
      {"shorter than a header", Bytes{0, 9, 0x81}, wire::kTypeA, Case::Ignored},
      {"pointer to itself", with([](Reply& r) {
         // The encoded question name takes 13 bytes, so the record starts at 12 + 13 + 4 = 29, and
         // a pointer to offset 29 points at itself. A parser that followed it blindly would not
         // come to an end.
         r.record(Bytes{0xc0, 29}, wire::kTypeA, {1, 2, 3, 4});
       }),
       wire::kTypeA, Case::Broken},
      {"pointer forward", with([](Reply& r) {
         // The whole message is 29 + 16 = 45 bytes long, so offset 200 lies past its end as well
         // as ahead of the pointer.
         r.record(Bytes{0xc0, 200}, wire::kTypeA, {1, 2, 3, 4});
       }),
       wire::kTypeA, Case::Broken},
      {"address of the wrong size", with([&](Reply& r) {
         r.record(kPointerToQuestion, wire::kTypeA, {1, 2, 3});
       }),
       wire::kTypeA, Case::Broken},
      {"record cut short", with([&](Reply& r) {
         r.record(kPointerToQuestion, wire::kTypeA, {1, 2, 3, 4});
         // Cuts off half of the address while the length field still says four bytes, so the
         // record claims more than the message holds.
         r.bytes.resize(r.bytes.size() - 2);
       }),
       wire::kTypeA, Case::Broken},
      {"truncated", truncated.bytes, wire::kTypeA, Case::Read},
      {"an OPT record", with_opt({Bytes{0}}), wire::kTypeA, Case::Whole},
      {"two OPT records", with_opt({Bytes{0}, Bytes{0}}), wire::kTypeA, Case::Broken},
      {"an OPT record of another owner", with_opt({wire_name("a.ovex.test")}), wire::kTypeA,
       Case::Broken},
      {"bytes after the last record", with_opt({Bytes{0}}, Bytes{0}), wire::kTypeA, Case::Broken},
  };
  for (const auto& c : cases) {
    // The expected id, 9, and the name stay fixed; a case varies the message or the type asked
    // for.
    auto parsed = wire::parse_answer(c.message, 9, qname, c.qtype);
    switch (c.expect) {
      case Case::Ignored:
        ASSERT_TRUE(parsed) << c.what << ": " << parsed.error();
        EXPECT_FALSE(*parsed) << c.what;
        break;
      case Case::Broken:
        EXPECT_FALSE(parsed) << c.what;
        break;
      case Case::Read:
        ASSERT_TRUE(parsed && *parsed) << c.what;
        EXPECT_TRUE((*parsed)->truncated);
        break;
      case Case::Whole:
        // The error text is read only if there is an error, because calling error() on a result
        // that holds a value is undefined.
        ASSERT_TRUE(parsed && *parsed) << c.what << ": " << (parsed ? "" : parsed.error());
        EXPECT_TRUE((*parsed)->edns) << c.what;
        EXPECT_EQ((*parsed)->addresses.size(), 1u) << c.what;
        break;
    }
  }
}

TEST(SecureDnsResolver, ParsesSocketAddresses) {
  struct Case {
    std::string text;
    std::string canonical;  // empty: refused
  };
  // An IPv6 address needs brackets and an IPv4 address must not have them, or the colon before the
  // port would be ambiguous. Port 0 is accepted, 65536 is one above the 16-bit range, and host
  // names are refused, so parsing needs no lookup.
  const Case cases[] = {
      {"1.1.1.1:853", "1.1.1.1:853"},
      {"[2001:db8::1]:53", "[2001:db8::1]:53"},
      {"[2001:DB8:0:0::1]:53", "[2001:db8::1]:53"},
      {"127.0.0.1:0", "127.0.0.1:0"},
      {"1.1.1.1", ""},
      {"1.1.1.1:", ""},
      {"1.1.1.1:65536", ""},
      {"1.1.1.1:85x", ""},
      {"2001:db8::1:53", ""},
      {"[1.1.1.1]:53", ""},
      {"dns.google:853", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_socket_address(c.text);
    if (c.canonical.empty()) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), "invalid socket address syntax");
    } else {
      ASSERT_TRUE(parsed) << c.text;
      // Compares the text made from the parsed value, so "2001:DB8:0:0::1" has to come back in its
      // short lower-case form.
      EXPECT_EQ(endpoint_text(*parsed), c.canonical);
    }
  }
}

TEST(SecureDnsResolver, ReadsHostsFiles) {
  // The text mixes the cases that matter: several names on a line, a name on several lines, both
  // address families, a trailing dot, comments, and a line whose address cannot be read, which is
  // skipped without spoiling the others.
  auto hosts = HostsFile::parse(
      "# comment\n"
      "127.0.0.1 localhost Local.Test\n"
      "::1 localhost ip6-localhost\n"
      "2001:db8::7 six-only.test  # trailing comment\n"
      "192.0.2.5 dual.test\n"
      "2001:db8::5 dual.test\n"
      "192.0.2.6 dual.test.\n"
      "not-an-address broken.test\n");
  auto texts = [&](std::string_view name) {
    std::vector<std::string> out;
    for (const auto& a : hosts.lookup(name)) out.push_back(address_text(a));
    return out;
  };
  // The name has a line in each family, and the IPv4 address hides the IPv6 one.
  EXPECT_EQ(texts("localhost"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(texts("local.test."), std::vector<std::string>{"127.0.0.1"});
  // With no IPv4 line for the name, its IPv6 address is given.
  EXPECT_EQ(texts("six-only.test"), std::vector<std::string>{"2001:db8::7"});
  // Both IPv4 lines are joined in file order, the one written "dual.test." included, and
  // 2001:db8::5 is left out.
  EXPECT_EQ(texts("dual.test"), (std::vector<std::string>{"192.0.2.5", "192.0.2.6"}));
  EXPECT_TRUE(texts("broken.test").empty());
  EXPECT_TRUE(texts("comment").empty());
}

// The cache on a clock that only moves when the test says so.
struct ManualClock {
  // Held by shared pointer so that the clock function given to a cache and this object read the
  // same time. It starts at the clock's zero point, since only differences matter.
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>();
  DnsCache::Clock clock() const {
    // Copies the pointer, not the time, so a later advance() is seen by a cache that was built
    // before it.
    return [now = now] { return *now; };
  }
  void advance(std::chrono::steady_clock::duration by) { *now += by; }
};

TEST(SecureDnsCache, EntriesLiveFiveMinutesFromInsertion) {
  ManualClock time;
  DnsCache cache(1000, time.clock());
  cache.insert("a.test", {"192.0.2.1"}, SecureDns::kCacheLifetime);
  // 299 seconds is one short of the five minutes; the next step makes it exactly 300, when the
  // entry is already dead.
  time.advance(299s);
  EXPECT_EQ(cache.get("a.test"), std::vector<std::string>{"192.0.2.1"});
  EXPECT_EQ(cache.find("a.test")->hits, 1u);
  // A hit does not renew the entry; the expired entry still counts until asked for.
  time.advance(1s);
  EXPECT_EQ(cache.size(), 1u);
  // Asking for the expired entry is what removes it: the size is still 1 before this call and 0
  // after it.
  EXPECT_EQ(cache.get("a.test"), std::nullopt);
  EXPECT_EQ(cache.size(), 0u);
  // Keys are taken exactly as given.
  cache.insert("b.test", {"192.0.2.2"}, SecureDns::kCacheLifetime);
  // Neither upper case nor a trailing dot is folded away, so a caller that wants such spellings to
  // share an entry must normalize them first.
  EXPECT_EQ(cache.get("B.test"), std::nullopt);
  EXPECT_EQ(cache.get("b.test."), std::nullopt);
  cache.insert("b.test", {"192.0.2.3"}, SecureDns::kCacheLifetime);
  // A second insert under the same key replaces the value and adds no entry.
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.get("b.test"), std::vector<std::string>{"192.0.2.3"});
}

TEST(SecureDnsCache, FullCacheDropsExpiredEntriesFirst) {
  ManualClock time;
  DnsCache cache(1000, time.clock());
  // These ten expire at second 300. The 990 added at second 200 fill the cache to its limit and
  // last until second 500.
  for (int i = 0; i < 10; ++i) cache.insert("old" + std::to_string(i), {"x"}, 300s);
  time.advance(200s);
  for (int i = 0; i < 990; ++i) cache.insert("new" + std::to_string(i), {"x"}, 300s);
  time.advance(100s);
  cache.insert("latest", {"x"}, 300s);
  // At second 300 the insert finds the cache full and drops all ten expired entries, not just one:
  // 1000 - 10 + 1 = 991.
  EXPECT_EQ(cache.size(), 991u);
  for (int i = 0; i < 990; ++i) ASSERT_NE(cache.find("new" + std::to_string(i)), nullptr);
  EXPECT_EQ(cache.find("old0"), nullptr);
}

TEST(SecureDnsCache, FullCacheDropsTheLeastUsedEntry) {
  ManualClock time;
  DnsCache cache(1000, time.clock());
  for (int i = 0; i < 1000; ++i) cache.insert("n" + std::to_string(i), {"x"}, 300s);
  for (int i = 0; i < 1000; ++i) {
    if (i == 417) continue;
    // Gives each name but n417 one to three hits, i % 3 + 1 of them, which leaves n417 as the
    // single entry with none.
    for (int hit = 0; hit <= i % 3; ++hit) ASSERT_TRUE(cache.get("n" + std::to_string(i)));
  }
  // Nothing has expired, as the clock has not moved, so room is made by dropping the entry with
  // the fewest hits, n417.
  cache.insert("fresh", {"x"}, 300s);
  EXPECT_EQ(cache.size(), 1000u);
  EXPECT_EQ(cache.find("n417"), nullptr);
  ASSERT_NE(cache.find("fresh"), nullptr);
  // The newcomer has no hits and so is the next to go.
  cache.insert("fresher", {"x"}, 300s);
  // The find above did not count as a hit, or "fresh" would have tied with the entries that have
  // one.
  EXPECT_EQ(cache.find("fresh"), nullptr);
  EXPECT_EQ(cache.size(), 1000u);
}

TEST(SecureDnsConfig, ProviderTable) {
  struct Case {
    std::string given;
    std::string provider;
    std::string doh;
    std::string dot;
    std::string tls_name;
  };
  // A provider is matched by its exact name: a capital letter, a trailing space or an empty text
  // all fall back to the cloudflare row, and the configuration then reports that provider, not the
  // text given.
  const Case cases[] = {
      {"cloudflare", "cloudflare", "https://cloudflare-dns.com/dns-query", "1.1.1.1:853",
       "cloudflare-dns.com"},
      {"google", "google", "https://dns.google/dns-query", "8.8.8.8:853", "dns.google"},
      {"quad9", "quad9", "https://dns.quad9.net/dns-query", "9.9.9.9:853", "dns.quad9.net"},
      {"Quad9", "cloudflare", "https://cloudflare-dns.com/dns-query", "1.1.1.1:853",
       "cloudflare-dns.com"},
      {"google ", "cloudflare", "https://cloudflare-dns.com/dns-query", "1.1.1.1:853",
       "cloudflare-dns.com"},
      {"", "cloudflare", "https://cloudflare-dns.com/dns-query", "1.1.1.1:853",
       "cloudflare-dns.com"},
  };
  for (const auto& c : cases) {
    DnsConfig config = SecureDns::config_for_provider(c.given);
    EXPECT_EQ(config, (DnsConfig{c.provider, c.doh, c.dot})) << c.given;
    auto server = SecureDns::nameserver_for_config(config);
    ASSERT_TRUE(server);
    EXPECT_EQ(endpoint_text(server->address), c.dot);
    EXPECT_EQ(server->protocol, DnsTransport::Tls);
    EXPECT_EQ(server->tls_name, c.tls_name);
    EXPECT_TRUE(server->negative_final);
    EXPECT_FALSE(server->bind_address);
  }
  // The row decides the name server, not the endpoint text of the configuration.
  DnsConfig edited{"google", "https://dns.google/dns-query", "10.0.0.1:53"};
  EXPECT_EQ(endpoint_text(SecureDns::nameserver_for_config(edited)->address), "8.8.8.8:853");
}

TEST(SecureDnsConfig, SettingsReplaceTheNameServerButNotTheReportedConfig) {
  SecureDnsSettings settings;
  settings.resolver_address = "127.0.0.1";
  settings.resolver_port = 8853;
  settings.tls_name = "dns.ovex.test";
  SecureDns dns("quad9", settings);
  // The settings are passed again because this function is static and cannot see those held by the
  // object.
  auto server = SecureDns::nameserver_for_config(dns.get_config(), settings);
  ASSERT_TRUE(server);
  EXPECT_EQ(endpoint_text(server->address), "127.0.0.1:8853");
  EXPECT_EQ(server->tls_name, "dns.ovex.test");
  EXPECT_EQ(dump(to_json(dns.get_config())),
            R"({"provider":"quad9","doh_endpoint":"https://dns.quad9.net/dns-query",)"
            R"("dot_endpoint":"9.9.9.9:853"})");
  settings.resolver_address = "::1";
  // Without a port in the settings the override falls back to 853, and an IPv6 address gets its
  // brackets in the text.
  settings.resolver_port.reset();
  EXPECT_EQ(endpoint_text(SecureDns::nameserver_for_config(dns.get_config(), settings)->address),
            "[::1]:853");
}

TEST(SecureDnsConfig, JsonForms) {
  SecureDns fresh("cloudflare");
  // The averages are printed as 0.0, not 0, so they stay floating-point numbers for the reader of
  // the JSON.
  EXPECT_EQ(dump(to_json(fresh.get_stats())),
            R"({"queries_total":0,"queries_cached":0,"queries_failed":0,"average_latency_ms":0.0,)"
            R"("cache_size":0,"cache_hit_rate":0.0,"provider":"cloudflare","per_provider":{}})");
  // A missing endpoint is written as null; the key is not left out.
  EXPECT_EQ(dump(to_json(DnsConfig{"x", "y", std::nullopt})),
            R"({"provider":"x","doh_endpoint":"y","dot_endpoint":null})");
  DnsStats stats;
  stats.queries_total = 3;
  stats.queries_cached = 2;
  stats.average_latency_ms = 1.5;
  stats.cache_hit_rate = 2.0 / 3.0 * 100.0;
  stats.provider = "google";
  // Given with google first but expected with cloudflare first: the output is in key order, which
  // keeps the text stable.
  stats.per_provider = {{"google", 2}, {"cloudflare", 1}};
  EXPECT_EQ(dump(to_json(stats)),
            R"({"queries_total":3,"queries_cached":2,"queries_failed":0,"average_latency_ms":1.5,)"
            R"("cache_size":0,"cache_hit_rate":66.66666666666666,"provider":"google",)"
            R"("per_provider":{"cloudflare":1,"google":2}})");
  // The last two fields are left at their defaults, which must read as a finished test without an
  // error.
  LeakTestResult leak{true, "quad9", {"192.0.2.1"}, "abc.leak-test.ovex-browser.local", 1765771200};
  EXPECT_EQ(dump(to_json(leak)),
            R"({"leaked":true,"configured_provider":"quad9","detected_resolvers":["192.0.2.1"],)"
            R"("test_domain":"abc.leak-test.ovex-browser.local","timestamp":1765771200,)"
            R"("completed":true,"error":null})");
  LeakTestResult not_run{false,
                         "cloudflare",
                         {},
                         "abc.leak-test.ovex-browser.local",
                         1,
                         false,
                         "Plain DNS lookup failed: timed out"};
  EXPECT_EQ(dump(to_json(not_run)),
            R"({"leaked":false,"configured_provider":"cloudflare","detected_resolvers":[],)"
            R"("test_domain":"abc.leak-test.ovex-browser.local","timestamp":1,)"
            R"("completed":false,"error":"Plain DNS lookup failed: timed out"})");
  // The text ".leak-test.ovex-browser.local" has 29 characters, counting its leading dot.
  EXPECT_EQ(SecureDns::kTestDomainSuffix.size(), 29u);
}

TEST(SecureDnsConfig, EnvironmentNamesOtherServers) {
  struct Case {
    std::optional<std::string> server;
    std::optional<std::string> leak_servers;
    std::string want;  // the settings' servers, or the error
  };
  // Unset and empty differ for the leak servers: unset gives the four default addresses, empty
  // gives none. An empty item between two commas is an error, and the message quotes the variable
  // and the offending item.
  const Case cases[] = {
      {std::nullopt, std::nullopt,
       "cloudflare-row | 8.8.8.8:53 8.8.4.4:53 [2001:4860:4860::8888]:53 "
       "[2001:4860:4860::8844]:53"},
      {"127.0.0.1:8853", "127.0.0.1:5353,[::1]:53", "127.0.0.1:8853 | 127.0.0.1:5353 [::1]:53"},
      {"[::1]:853", std::nullopt,
       "[::1]:853 | 8.8.8.8:53 8.8.4.4:53 [2001:4860:4860::8888]:53 "
       "[2001:4860:4860::8844]:53"},
      {std::nullopt, "", "cloudflare-row |"},
      {"localhost:853", std::nullopt,
       R"(OVEX_SECURE_DNS_SERVER: "localhost:853": invalid socket address syntax)"},
      {std::nullopt, "127.0.0.1:53,,127.0.0.2:53",
       R"(OVEX_DNS_LEAK_TEST_SERVERS: "": invalid socket address syntax)"},
  };
  for (const auto& c : cases) {
    // Both variables must be in place before from_environment() reads them, and they are set anew
    // for each case.
    test::ScopedEnv server("OVEX_SECURE_DNS_SERVER", c.server);
    test::ScopedEnv leak("OVEX_DNS_LEAK_TEST_SERVERS", c.leak_servers);
    auto settings = SecureDnsSettings::from_environment();
    std::string seen;
    if (!settings) {
      seen = settings.error();
    } else {
      auto chosen =
          SecureDns::nameserver_for_config(SecureDns::config_for_provider("cloudflare"), *settings);
      ASSERT_TRUE(chosen) << chosen.error();
      // Without an override the name server comes from the provider table, which another test
      // covers, so a fixed word stands in for its address.
      seen = settings->resolver_address ? endpoint_text(chosen->address) : "cloudflare-row";
      seen += " |";
      for (const auto& endpoint : settings->leak_test_servers)
        seen += " " + endpoint_text(endpoint);
    }
    EXPECT_EQ(seen, c.want) << c.server.value_or("-") << " " << c.leak_servers.value_or("-");
  }
}

TEST(SecureDnsConfig, HostsFileAndLiteralsNeedNoServer) {
  // The name server here does not exist; the answers must come without it.
  boost::asio::io_context io;
  auto resolver = DnsResolver::create(
      io.get_executor(),
      ResolverConfig{
          {NameServer{*parse_socket_address("127.0.0.1:9"), DnsTransport::Tls, "dns.ovex.test"}}},
      ResolverOptions{.use_hosts_file = false});
  // The name is an address already, so the resolver returns it in its parsed form without a query.
  auto future =
      boost::asio::co_spawn(io, resolver->lookup_ip("2001:DB8::0:1"), boost::asio::use_future);
  // co_spawn only queues the lookup. The context has to run before get(), which would otherwise
  // block the one thread that could finish it.
  ovex::test::run_in_time(io, "the lookup");
  auto answer = future.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(address_text(answer->at(0)), "2001:db8::1");
}

// Servers that take the query and never answer: UDP sockets nobody reads, and a
// TCP port that accepts connections (in the kernel) but never speaks TLS.
TEST(SecureDnsResolver, SilentServersTimeOutWithinTheBudget) {
  namespace asio = boost::asio;
  asio::io_context io;
  const auto loopback = asio::ip::make_address("127.0.0.1");
  std::vector<asio::ip::udp::socket> silent;
  // Port 0 lets the system choose a free port. The sockets stay open to the end of the test, so
  // that queries queue up in them and are not answered with a port-unreachable error.
  for (int i = 0; i < 3; ++i) silent.emplace_back(io, asio::ip::udp::endpoint(loopback, 0));
  asio::ip::tcp::acceptor mute(io, asio::ip::tcp::endpoint(loopback, 0));

  ResolverConfig config;
  for (auto& socket : silent) {
    config.name_servers.push_back(
        {{loopback, socket.local_endpoint().port()}, DnsTransport::Udp, std::nullopt});
  }
  // Each of the two attempts may wait 150 ms, so the test has a real timeout to reach but stays
  // short.
  ResolverOptions options{
      .timeout = std::chrono::milliseconds(150), .attempts = 2, .use_hosts_file = false};
  auto plain = DnsResolver::create(io.get_executor(), config, options);
  auto secure = DnsResolver::create(
      io.get_executor(),
      ResolverConfig{{{mute.local_endpoint(), DnsTransport::Tls, std::string("dns.ovex.test")}}},
      options);

  // Both lookups are queued before the context runs, so they wait at the same time and not one
  // after the other.
  auto plain_answer = asio::co_spawn(io, plain->lookup_ip("slow.ovex.test"), asio::use_future);
  auto secure_answer = asio::co_spawn(io, secure->lookup_ip("slow.ovex.test"), asio::use_future);
  ovex::test::run_in_time(io, "both lookups to time out");
  auto plain_result = plain_answer.get();
  auto secure_result = secure_answer.get();
  ASSERT_FALSE(plain_result);
  EXPECT_NE(plain_result.error().find("timed out"), std::string::npos) << plain_result.error();
  ASSERT_FALSE(secure_result);
  // With a single server the error text is known in full, down to the address; the plain lookup
  // above is checked just for the words "timed out".
  EXPECT_EQ(secure_result.error(),
            "request to " + endpoint_text(mute.local_endpoint()) + " timed out");
  // Two attempts' worth of waiting reached the first two servers only.
  std::vector<std::size_t> waiting;
  // available() gives the bytes waiting unread in the socket, so a value above zero proves that a
  // query arrived there.
  for (auto& socket : silent) waiting.push_back(socket.available());
  EXPECT_GT(waiting[0], 0u);
  EXPECT_GT(waiting[1], 0u);
  EXPECT_EQ(waiting[2], 0u);
}

}  // namespace
}  // namespace ovex::privacy
