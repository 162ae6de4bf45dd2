#include <gtest/gtest.h>

#include <cctype>

#include "core/url_parser.h"

namespace {

using ovex::parse_absolute_url;

struct Valid {
  const char* input;
  const char* href;
};

class ValidUrl : public ::testing::TestWithParam<Valid> {};

TEST_P(ValidUrl, SerialisesAsTheStandardSays) {
  auto url = parse_absolute_url(GetParam().input);
  ASSERT_TRUE(url) << GetParam().input << ": " << url.error();
  EXPECT_EQ(url->href(), GetParam().href) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidUrl,
    ::testing::Values(
        Valid{"https://example.com", "https://example.com/"},
        Valid{"HTTPS://EXAMPLE.COM/A?B#C", "https://example.com/A?B#C"},
        Valid{"  http://example.com/x \n", "http://example.com/x"},
        Valid{"http://exa\tmple.com/", "http://example.com/"},
        Valid{"http://example.com:80/", "http://example.com/"},
        Valid{"https://example.com:443", "https://example.com/"},
        Valid{"http://example.com:8080/p", "http://example.com:8080/p"},
        Valid{"http://example.com:00080/", "http://example.com/"},
        Valid{"http://127.0.0.1:65535/", "http://127.0.0.1:65535/"},
        Valid{"http://user:pa ss@host/", "http://user:pa%20ss@host/"},
        Valid{"http://a@b@host/", "http://a%40b@host/"},
        Valid{"http:\\\\host\\a\\b", "http://host/a/b"}, Valid{"http:host/x", "http://host/x"},
        Valid{"https:///path", "https://path/"}, Valid{"http://host/a/./b/../c", "http://host/a/c"},
        Valid{"http://host/a/%2e%2E/b", "http://host/b"}, Valid{"http://host/..", "http://host/"},
        Valid{"http://host/a b<>\"`{}", "http://host/a%20b%3C%3E%22%60%7B%7D"},
        Valid{"http://host/?a b'#f g`", "http://host/?a%20b%27#f%20g%60"},
        Valid{"http://host/é", "http://host/%C3%A9"},
        Valid{"http://Bücher.example/", "http://xn--bcher-kva.example/"},
        Valid{"http://faß.de/", "http://xn--fa-hia.de/"}, Valid{"http://%41.com/", "http://a.com/"},
        Valid{"http://-leading.com/", "http://-leading.com/"},
        Valid{"http://a..b/", "http://a..b/"}, Valid{"http://0x7f.1/", "http://127.0.0.1/"},
        Valid{"http://2130706433/", "http://127.0.0.1/"},
        Valid{"http://0177.0.0.1/", "http://127.0.0.1/"},
        Valid{"http://1.2.3.4./", "http://1.2.3.4/"},
        Valid{"http://[::1]:8080/", "http://[::1]:8080/"},
        Valid{"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        Valid{"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        Valid{"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        Valid{"http://[ABCD::]/", "http://[abcd::]/"},
        Valid{"file:///etc/passwd", "file:///etc/passwd"},
        Valid{"file://localhost/etc", "file:///etc"}, Valid{"file:/tmp/x", "file:///tmp/x"},
        Valid{"file:", "file:///"}, Valid{"file:///C|/dir", "file:///C:/dir"},
        Valid{"file://server/share", "file://server/share"}, Valid{"about:blank", "about:blank"},
        Valid{"mailto:someone@example.com", "mailto:someone@example.com"},
        Valid{"data:text/html,<b>hi</b>", "data:text/html,<b>hi</b>"},
        Valid{"javascript:alert(1)", "javascript:alert(1)"},
        Valid{"localhost:8080", "localhost:8080"}, Valid{"foo://", "foo://"},
        Valid{"foo://host:99/p?q#f", "foo://host:99/p?q#f"},
        Valid{"foo://ho%20st/", "foo://ho%20st/"}, Valid{"foo:/a/../b", "foo:/b"},
        Valid{"foo:/.//p", "foo:/.//p"},
        Valid{"ovex://localhost/index.html", "ovex://localhost/index.html"},
        Valid{"plinkor://feed", "plinkor://feed"}, Valid{"ws://h:80/", "ws://h/"},
        Valid{"ftp://h:21/", "ftp://h/"},
        // Cases of the Web Platform Tests' URL data that follow recent changes
        // of the URL Standard: a file host before a drive letter stays, "^" is
        // escaped in paths (not in queries or fragments), and a space right
        // before the end of an opaque path is escaped.
        Valid{"file://example.net/C:/", "file://example.net/C:/"},
        Valid{"file://1.2.3.4/C:/", "file://1.2.3.4/C:/"},
        Valid{"file://[1::8]/C:/", "file://[1::8]/C:/"}, Valid{"file:/C|/", "file:///C:/"},
        Valid{"file://C|/", "file:///C:/"},
        Valid{"foo://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~",
              "foo://host/%20!%22$%&'()*+,-./:;%3C=%3E@[\\]%5E_%60%7B|%7D~"},
        Valid{"wss://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~",
              "wss://host/%20!%22$%&'()*+,-./:;%3C=%3E@[/]%5E_%60%7B|%7D~"},
        Valid{"foo://host/dir/? !\"$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
              "foo://host/dir/?%20!%22$%&'()*+,-./:;%3C=%3E?@[\\]^_`{|}~"},
        Valid{"foo://host/dir/# !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
              "foo://host/dir/#%20!%22#$%&'()*+,-./:;%3C=%3E?@[\\]^_%60{|}~"},
        Valid{"non-special:opaque  ", "non-special:opaque"},
        Valid{"non-special:opaque  ?hi", "non-special:opaque %20?hi"},
        Valid{"non-special:opaque  #hi", "non-special:opaque %20#hi"},
        Valid{"non-special:opaque  x?hi", "non-special:opaque  x?hi"},
        Valid{"non-special:opaque  x#hi", "non-special:opaque  x#hi"},
        Valid{"non-special:opaque \t\t  \t#hi", "non-special:opaque  %20#hi"}));

struct Invalid {
  const char* input;
  const char* error;
};

class InvalidUrl : public ::testing::TestWithParam<Invalid> {};

TEST_P(InvalidUrl, NamesTheFault) {
  auto url = parse_absolute_url(GetParam().input);
  ASSERT_FALSE(url) << GetParam().input << " parsed as " << url->href();
  EXPECT_EQ(url.error(), std::string("Invalid URL: ") + GetParam().error) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, InvalidUrl,
    ::testing::Values(Invalid{"example.com", "relative URL without a base"},
                      Invalid{"", "relative URL without a base"},
                      Invalid{"   ", "relative URL without a base"},
                      Invalid{"/path/only", "relative URL without a base"},
                      Invalid{"1http://x", "relative URL without a base"},
                      Invalid{"ht tp://x", "relative URL without a base"},
                      Invalid{"//host/path", "relative URL without a base"},
                      Invalid{"http://", "empty host"}, Invalid{"http:///", "empty host"},
                      Invalid{"http://:80/", "empty host"}, Invalid{"http://user@/", "empty host"},
                      Invalid{"http://?q", "empty host"}, Invalid{"http://\xC2\xAD/", "empty host"},
                      Invalid{"http://host:65536/", "invalid port number"},
                      Invalid{"http://host:99999999999999999999/", "invalid port number"},
                      Invalid{"http://host:8a/", "invalid port number"},
                      Invalid{"http://host:-1/", "invalid port number"},
                      Invalid{"foo://host:x/", "invalid port number"},
                      Invalid{"http://1.2.3.256/", "invalid IPv4 address"},
                      Invalid{"http://1.2.3.4.5/", "invalid IPv4 address"},
                      Invalid{"http://256.0.0.1/", "invalid IPv4 address"},
                      Invalid{"http://09.1/", "invalid IPv4 address"},
                      Invalid{"http://example.0x/", "invalid IPv4 address"},
                      Invalid{"http://4294967296/", "invalid IPv4 address"},
                      Invalid{"http://[::1/", "invalid IPv6 address"},
                      Invalid{"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
                      Invalid{"http://[1::2::3]/", "invalid IPv6 address"},
                      Invalid{"http://[:1]/", "invalid IPv6 address"},
                      Invalid{"http://[::1.2.3]/", "invalid IPv6 address"},
                      Invalid{"http://[::g]/", "invalid IPv6 address"},
                      Invalid{"foo://[x]/", "invalid IPv6 address"},
                      Invalid{"http://exa mple.com/", "invalid domain character"},
                      Invalid{"http://a<b/", "invalid domain character"},
                      Invalid{"http://a%25b/", "invalid domain character"},
                      Invalid{"http://a%20b/", "invalid domain character"},
                      Invalid{"http://a^b/", "invalid domain character"},
                      Invalid{"foo://a b/", "invalid domain character"},
                      Invalid{"foo://a<b/", "invalid domain character"},
                      Invalid{"http://xn--a/", "invalid international domain name"},
                      Invalid{"http://a\xE2\x80\x8D"
                              "b/",
                              "invalid international domain name"},
                      Invalid{"http://\xEF\xBF\xBD/", "invalid international domain name"},
                      Invalid{"http://%ff/", "invalid international domain name"}));

// Bounds browsers apply: an address of at most 2 MiB. A domain's text is
// refused before mapping, whose cost grows with the square of its length, once
// no real domain can be that long; a mapped domain has no bound of its own, as
// the URL Standard maps it with VerifyDnsLength false.
TEST(UrlParser, LongAddressesAndHostsAreRefused) {
  const std::string too_long = "Invalid URL: URLs longer than 2 MiB are not supported";
  const std::string host_too_long = "Invalid URL: host longer than 4096 bytes";
  const std::string address = "http://example.com/";
  EXPECT_TRUE(parse_absolute_url(address + std::string(ovex::kMaxUrlBytes - address.size(), 'p')));
  EXPECT_EQ(parse_absolute_url(address + std::string(ovex::kMaxUrlBytes, 'p')).error(), too_long);

  // A megabyte of short labels that all map to themselves.
  std::string labels;
  while (labels.size() < 1024 * 1024) labels += "\xc3\xa9.";
  EXPECT_EQ(parse_absolute_url("http://" + labels + "com/").error(), host_too_long);
  EXPECT_EQ(parse_absolute_url("file://" + labels + "com/").error(), host_too_long);
  // Soft hyphens map to nothing, so this one would be short once mapped: only
  // its text's length refuses it.
  std::string hyphens;
  while (hyphens.size() <= ovex::kMaxRawHostBytes) hyphens += "\xc2\xad";
  EXPECT_EQ(parse_absolute_url("http://" + hyphens + "a.com/").error(), host_too_long);
  EXPECT_EQ(parse_absolute_url("http://\xc2\xad\xc2\xad"
                               "a.com/")
                ->href(),
            "http://a.com/");
  // Opaque hosts are not mapped; only the address's bound holds them.
  EXPECT_TRUE(parse_absolute_url("foo://" + std::string(10'000, 'h') + "/"));
}

// Domains longer than DNS allows, and labels longer than 63 bytes, are mapped
// and kept as the URL Standard says: its host parser does not verify DNS lengths.
TEST(UrlParser, HostsBeyondDnsLengthsParseAsTheStandardSays) {
  const std::string label(63, 'a');
  const std::string host_253 = label + "." + label + "." + label + "." + std::string(61, 'b');
  std::string host_300 = label + "." + label + "." + label + "." + label + ".";
  host_300 += std::string(300 - host_300.size(), 'c');
  ASSERT_EQ(host_300.size(), 300u);
  std::string upper_300 = host_300;
  for (char& c : upper_300) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::pair<std::string, std::string> cases[] = {
      {"http://" + host_253 + "/", "http://" + host_253 + "/"},
      {"http://" + host_253 + "b/", "http://" + host_253 + "b/"},
      {"http://" + host_253 + "b./", "http://" + host_253 + "b./"},
      {"http://" + upper_300 + "/p?q", "http://" + host_300 + "/p?q"},
      {"https://" + host_300 + ":8080/", "https://" + host_300 + ":8080/"},
      {"http://" + std::string(300, 'x') + "/", "http://" + std::string(300, 'x') + "/"},
      {"http://\xc3\xa9" + host_300 + "/",
       "http://xn--" + label + "-9qf" + host_300.substr(label.size()) + "/"},
  };
  for (const auto& [input, href] : cases) {
    auto url = parse_absolute_url(input);
    ASSERT_TRUE(url) << input << ": " << url.error();
    EXPECT_EQ(url->href(), href);
  }
}

// Web engines refuse the Fetch Standard's bad ports for web addresses only;
// other schemes and the ports around a bad one are not refused.
TEST(UrlParser, BadPortsOfWebAddressesAreBlocked) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:1/", true}, {"http://127.0.0.1:9/x", true},  {"https://[::1]:25/", true},
      {"ws://host:6667/", true},     {"wss://host:10080/", true},     {"http://host:0/", true},
      {"http://host:8/", false},     {"http://host:10081/", false},   {"http://host:8631/", false},
      {"http://host/", false},       {"https://host:443/", false},    {"ftp://host:21/", false},
      {"gopher://host:25/", false},  {"file:///etc/hostname", false},
  };
  for (const auto& [input, blocked] : cases) {
    auto url = parse_absolute_url(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(ovex::is_blocked_port(*url), blocked) << input;
  }
}

}  // namespace
