/*
 * Tables for the functions that cut a request's address into path, page path and host, and for
 * those that turn the pieces into a route key, escaped HTML or decoded text. The cutting works on
 * the raw text: percent escapes, dot segments and letter case come out as they went in. Decoding
 * is a separate step that the caller takes.
 */
#include "protocol/request_parts.h"

#include <gtest/gtest.h>

namespace ovex::protocol {
namespace {

TEST(RequestPartsTest, PathIsTheRawTextBeforeTheQuery) {
  struct Case {
    const char* uri;
    const char* path;
  };
  const Case cases[] = {
      {"oxmir://dashboard", "/"},
      {"oxmir://dashboard/", "/"},
      {"system://x/status?verbose=1", "/status"},
      {"system://x?only=query", "/"},
      {"vdxlin:///a%20b", "/a%20b"},
      {"zapp:////store", "//store"},
      {"plinkor://app/feed/../x", "/feed/../x"},
      {"nimbrel://x/Chat#part", "/Chat"},
      {"lattice://h:8080/connect/node-7", "/connect/node-7"},
      {"internal:///", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_path(c.uri), c.path) << c.uri;
}

TEST(RequestPartsTest, AnAddressEndingAfterItsHostNamesThePageOfThatName) {
  struct Case {
    const char* uri;
    const char* path;
  };
  // A missing path or a single "/" lets the host name the page, without its user part or port.
  // "//" already counts as a path of its own and stays.
  const Case cases[] = {
      {"system://status", "/status"},
      {"internal://builder#z3", "/builder"},
      {"oxmir://extract?data=x", "/extract"},
      {"lattice://h:8080", "/h"},
      {"zapp://user@store", "/store"},
      {"oxmir://dashboard/", "/dashboard"},
      // With a path of its own the host is not part of it.
      {"system://x/status?verbose=1", "/status"},
      {"plinkor://app//", "//"},
      {"system:///status", "/status"},
      {"internal:///", "/"},
      {"zapp:store", "store"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_page_path(c.uri), c.path) << c.uri;
}

TEST(RequestPartsTest, HostFollowsTheUriSyntax) {
  struct Case {
    const char* uri;
    const char* host;
  };
  // User part and port are cut off, while the brackets of an IPv6 address stay. Without "//" there
  // is no host at all, so "zdomain:portal" gives an empty one.
  const Case cases[] = {
      {"zdomain://store.z/x", "store.z"},
      {"httz://user:pw@Shop.Z:8080/path", "Shop.Z"},
      {"zdomain://[::1]:80/", "[::1]"},
      {"zdomain:///portal", ""},
      {"zdomain:portal", ""},
      {"httz://ovex.z", "ovex.z"},
      {"httz://a%20b/", "a%20b"},
      {"zdomain://name?q=1", "name"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_host(c.uri), c.host) << c.uri;
}

TEST(RequestPartsTest, RouteKeyDropsEveryLeadingSlashOnly) {
  EXPECT_EQ(route_key("/"), "");
  EXPECT_EQ(route_key("///store"), "store");
  // A trailing slash stays in the key, so "portal/" and "portal" are different routes.
  EXPECT_EQ(route_key("/portal/"), "portal/");
  EXPECT_EQ(route_key(""), "");
}

TEST(RequestPartsTest, EscapingAndDecoding) {
  EXPECT_EQ(escape_html("a<b>&c\"d'e"), "a&lt;b&gt;&amp;c&quot;d&#39;e");
  // Each escape is decoded once. Those with wrong digits or cut short at the end stay as they are.
  EXPECT_EQ(percent_decode("a%20b%2Fc%zz%4"), "a b/c%zz%4");
}

}  // namespace
}  // namespace ovex::protocol
