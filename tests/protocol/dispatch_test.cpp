/*
 * Sends addresses through the protocol dispatcher and checks the response and the log lines it
 * writes. The fixture's run() looks up the scheme and takes one of two routes: an immediate
 * answer, or a prepared task finished on the runtime. Both use one shared environment whose output
 * is captured and whose name service is a local fake.
 */
#include "protocol/dispatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "fake_zns_orbital.h"
#include "protocol/static_pages.h"
#include "support/run_task.h"

namespace ovex::protocol {
namespace {

using ovex::test::run_on_runtime;
using testing::CapturedOutput;
using Lines = std::vector<std::string>;

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    // Filled in while still mutable, then stored as a pointer to const, so the tests and the tasks
    // share it without being able to change it.
    auto env = std::make_shared<Environment>();
    env->output = capture.output();
    // With no resource directory the plinkor scheme cannot load its index and answers with its
    // built-in loading page, which the later tests count on.
    env->resource_dir = fail("no resource directory");
    env->zns.orbitals = {orbital.base_url()};
    environment = env;
  }

  // Follows the registration: schemes marked in_place are answered on the calling thread, while
  // the others are prepared first and then run as a coroutine.
  Response run(std::string_view scheme, std::string uri) {
    const auto* info = find_scheme(scheme);
    EXPECT_NE(info, nullptr) << scheme;
    if (info->in_place) return answer_in_place(scheme, {std::move(uri)}, *environment);
    auto prepared = prepare_task(scheme, {std::move(uri)}, *environment);
    return run_on_runtime(scheme_response_task(std::move(prepared), state, environment));
  }

  ovex::testing::FakeZnsOrbital orbital;
  CapturedOutput capture;
  std::shared_ptr<const Environment> environment;
  std::shared_ptr<plinkor::AppState> state = std::make_shared<plinkor::AppState>();
};

// Order is part of the check, since the names are gathered in the sequence built_in_schemes()
// lists them. An unregistered name gives a null pointer.
TEST_F(DispatchTest, SeventeenSchemesInRegistrationOrder) {
  std::vector<std::string> names;
  std::vector<std::string> in_place;
  for (const auto& info : built_in_schemes()) {
    names.emplace_back(info.name);
    if (info.in_place) in_place.emplace_back(info.name);
  }
  EXPECT_EQ(names, (Lines{"internal", "zmail", "system", "plinkor", "plinkor-asset", "oxmir",
                          "neural", "zapp", "synaptra", "dunmarsh", "zdomain", "lattice", "vdxlin",
                          "vdxpress", "httz", "httzs", "nimbrel"}));
  EXPECT_EQ(in_place, (Lines{"internal", "plinkor-asset", "vdxlin", "vdxpress", "nimbrel"}));
  EXPECT_EQ(find_scheme("wexa"), nullptr);
}

// Three header sets occur: UTF-8 HTML, the same plus a cross-origin header for system, and HTML
// without a charset for vdxlin, vdxpress and nimbrel. Several rows name pages that do not exist,
// yet their schemes still answer 200 with a page.
TEST_F(DispatchTest, ResponseKindsByScheme) {
  const std::pair<std::string, std::string> utf8 = {"Content-Type", "text/html; charset=utf-8"};
  const std::pair<std::string, std::string> plain = {"Content-Type", "text/html"};
  const std::pair<std::string, std::string> cors = {"Access-Control-Allow-Origin", "*"};
  struct Case {
    const char* scheme;
    const char* uri;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const Case cases[] = {
      {"system", "system://x/status", {utf8, cors}},
      {"system", "system://x/mesh?x=1", {utf8, cors}},
      {"zmail", "zmail://anything/at/all", {utf8}},
      {"oxmir", "oxmir://dashboard", {utf8}},
      {"neural", "neural://x/welcome", {utf8}},
      {"synaptra", "synaptra://x/patterns", {utf8}},
      {"zapp", "zapp://x/Store", {utf8}},
      {"dunmarsh", "dunmarsh://wallet/", {utf8}},
      {"lattice", "lattice://x/nowhere", {utf8}},
      {"httzs", "httzs://x/", {utf8}},
      {"plinkor", "plinkor://app/feed", {utf8}},
      {"vdxlin", "vdxlin://x/nothing", {plain}},
      {"vdxpress", "vdxpress://x/api", {plain}},
      {"nimbrel", "nimbrel://x/voice/", {plain}},
      {"zdomain", "zdomain://ovex/x", {utf8}},
      {"httz", "httz://nosuch/store.z", {utf8}},
  };
  for (const auto& c : cases) {
    auto response = run(c.scheme, c.uri);
    EXPECT_EQ(response.status, 200) << c.uri << ": " << response.body.substr(0, 80);
    EXPECT_EQ(response.headers, c.headers) << c.uri;
    // A "<" somewhere in the body tells a page from a bare error text.
    EXPECT_TRUE(response.body.find('<') != std::string::npos) << c.uri;
  }
}

TEST_F(DispatchTest, UnmatchedRoutesOfFailingSchemesAnswer500WithTheTextAlone) {
  struct Case {
    const char* scheme;
    const char* uri;
    const char* error;
  };
  const Case cases[] = {
      {"internal", "internal://wexa-surface", "Internal path not found: wexa-surface"},
      {"internal", "internal:///nothing", "Internal path not found: nothing"},
      {"system", "system:///", "System path not found: "},
      {"system", "system://nowhere/", "System path not found: nowhere"},
      {"system", "system:///Status", "System path not found: Status"},
      {"oxmir", "oxmir:///nothing", "Oxmir path not found: nothing"},
      {"neural", "neural:///x", "Synaptra path not found: x"},
      {"synaptra", "synaptra:///welcome/", "Synaptra path not found: welcome/"},
      {"dunmarsh", "dunmarsh:///vault", "Dunmarsh path not found: vault"},
  };
  for (const auto& c : cases) {
    auto response = run(c.scheme, c.uri);
    // Compares the whole response, so an added header or any wrapping around the text would fail.
    EXPECT_EQ(response, (Response{500, {}, c.error})) << c.uri;
  }
  // The "returning" line belongs to successful answers; these failures may log the call but no
  // byte count.
  for (const auto& line : capture.out()) {
    EXPECT_EQ(line.find("returning"), std::string::npos) << line;
  }
}

TEST_F(DispatchTest, AnAddressOfTheHostFormNamesThePageOfItsPathForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"system://status", "system:///status"},
      {"system://mesh", "system:///mesh"},
      {"internal://builder#z3", "internal:///builder"},
      {"oxmir://patterns", "oxmir:///patterns"},
      {"neural://network", "neural:///network"},
      {"zapp://store?ref=home", "zapp:///store"},
      {"lattice://tunnels", "lattice:///tunnels"},
      {"vdxlin://qt", "vdxlin:///qt"},
      {"vdxpress://api", "vdxpress:///api"},
      {"nimbrel://voice", "nimbrel:///voice"},
      // The name schemes keep the host for the name: no page is named by it.
      {"httzs://search.z?q=x", "httzs:///"},
      {"httz://nosuch", "httz://nosuch/"},
      {"plinkor://localhost/", "plinkor:///"},
  };
  auto open = [&](std::string_view uri) {
    return run(uri.substr(0, uri.find(':')), std::string(uri));
  };
  for (const auto& [host_form, path_form] : cases) {
    auto by_host = open(host_form);
    auto by_path = open(path_form);
    // Checked before the comparison, because two identical error responses would also be equal.
    EXPECT_EQ(by_host.status, 200) << host_form << ": " << by_host.body.substr(0, 80);
    EXPECT_EQ(by_host, by_path) << host_form;
  }
}

// Logged paths are raw: "%20" stays encoded, the query is dropped and "//chat" keeps both slashes,
// while oxmir strips its leading ones. Which lines appear depends on the scheme: zmail and neural
// write none, plinkor only its result, and internal only its call because the path is unknown.
TEST_F(DispatchTest, CallAndResultLinesByteForByte) {
  auto vdx = run("vdxlin", "vdxlin://h/a%20b?q=1");
  auto press = run("vdxpress", "vdxpress:///");
  auto nim = run("nimbrel", "nimbrel://h//chat");
  run("internal", "internal:///x");
  run("system", "system://h/status");
  auto lattice = run("lattice", "lattice://h/welcome");
  run("httzs", "httzs://h/welcome");
  run("httz", "httz://ovex.z/any/where");
  run("oxmir", "oxmir:////settings");
  run("zmail", "zmail://h/x");
  run("neural", "neural:///");
  auto plinkor = run("plinkor", "plinkor://app/");
  // The sizes come from the responses just received, so editing a page's markup does not break
  // this test.
  EXPECT_EQ(
      capture.out(),
      (Lines{
          "[Protocol Handler] vdxlin:// called with path: /a%20b",
          "[Protocol Handler] vdxlin:// returning " + std::to_string(vdx.body.size()) + " bytes",
          "[Protocol Handler] vdxpress:// called with path: /",
          "[Protocol Handler] vdxpress:// returning " + std::to_string(press.body.size()) +
              " bytes",
          "[Protocol Handler] nimbrel:// called with path: //chat",
          "[Protocol Handler] nimbrel:// returning " + std::to_string(nim.body.size()) + " bytes",
          "[Protocol Handler] internal:// called with path: /x",
          "[Protocol Handler] system:// called with path: /status",
          "[Protocol Handler] lattice:// called with path: /welcome",
          "[Protocol Handler] lattice:// returning " + std::to_string(lattice.body.size()) +
              " bytes",
          "[Protocol Handler] httzs:// called with path: /welcome",
          "[Protocol Handler] httz:// called for ovex.z/any/where",
          "[Protocol Handler] oxmir:// called with path: settings",
          "[Protocol Handler] plinkor:// returning " + std::to_string(plinkor.body.size()) +
              " bytes",
      }));
  // The missing index is reported on the error stream, apart from the lines above, although the
  // request itself is answered.
  EXPECT_EQ(capture.err(), (Lines{"Failed to find Plinkor index in resources"}));
}

TEST_F(DispatchTest, TheByteCountCountsBytesNotCharacters) {
  // The loading page carries a globe emoji: four bytes, one character.
  auto page = generate_plinkor_fallback();
  // The emoji takes four bytes, so a count of characters would be at least three lower than 1140.
  EXPECT_EQ(page.size(), 1140u);
  run("plinkor", "plinkor://app/feed");
  EXPECT_EQ(capture.out().back(), "[Protocol Handler] plinkor:// returning 1140 bytes");
}

// Comparing with the generator's own output as well rules out that both requests ended on the same
// wrong page.
TEST_F(DispatchTest, AQueryNeverReachesAPageHandler) {
  auto with_query = run("zapp", "zapp://x/store?ref=home");
  auto without = run("zapp", "zapp://x/store");
  EXPECT_EQ(with_query.body, without.body);
  EXPECT_EQ(with_query.body, generate_zapp_store());
}

}  // namespace
}  // namespace ovex::protocol
