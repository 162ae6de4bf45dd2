/*
 * Requests protocol pages by key through a fixture that runs each request to its end and keeps the
 * printed lines, then checks which keys are refused, which answer a page and which share one.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <mutex>
#include <vector>

#include "app/content_command.h"
#include "support/run_task.h"

namespace {

using namespace ovex;

class ContentCommand : public ::testing::Test {
 protected:
  // Standard and error output land in the same list, in the order they were written.
  ContentCommand() {
    auto env = std::make_shared<protocol::Environment>();
    env->output = protocol::Output{[this](std::string_view t) { lines.emplace_back(t); },
                                   [this](std::string_view t) { lines.emplace_back(t); }};
    environment = env;
  }

  Result<Json> get(const std::string& key) {
    return test::run_here(app::get_protocol_content(key, state, environment));
  }

  std::shared_ptr<plinkor::AppState> state = std::make_shared<plinkor::AppState>();
  std::shared_ptr<const protocol::Environment> environment;
  std::vector<std::string> lines;
};

TEST_F(ContentCommand, KeysAreMatchedExactly) {
  // Near misses in case, spacing and a trailing slash, along with the empty key, show that a key
  // is not normalised before it is matched.
  for (const std::string key : {"Plinkor", " plinkor", "plinkor/", "", "internal", "wexa"}) {
    // Drops the previous key's lines, so that front is the first line of this request.
    lines.clear();
    auto page = get(key);
    ASSERT_FALSE(page) << key;
    EXPECT_EQ(page.error(), "Unknown protocol: " + key);
    // Calling front on an empty vector is undefined, so the test stops here first.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[Protocol] Fetching content for: " + key);
  }
}

TEST_F(ContentCommand, EachKeyAnswersItsPage) {
  for (const char* key : {"zapp", "oxmir", "system", "plinkor", "lattice", "neural", "synaptra",
                          "marsh", "dunmarsh"}) {
    auto page = get(key);
    ASSERT_TRUE(page) << key << ": " << page.error();
    ASSERT_TRUE(page->is_string()) << key;
    EXPECT_NE(page->get<std::string>().find("<"), std::string::npos) << key;
  }
  // These pairs are two names for one page; the last check rules out a single page answering every
  // key.
  EXPECT_EQ(*get("neural"), *get("synaptra"));
  EXPECT_EQ(*get("marsh"), *get("dunmarsh"));
  EXPECT_NE(*get("zapp"), *get("oxmir"));
}

}  // namespace
