#pragma once

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "browser_data/commands.h"
#include "ipc/router.h"
#include "support/eventually.h"

namespace ovex::browser_data::testing {

namespace fs = std::filesystem;

// An application handle without a display whose data directory the test picks.
class DataDirApp : public ipc::AppHandle {
 public:
  // Passing nullopt plays a platform without a data directory, and app_data_dir() then fails.
  explicit DataDirApp(std::optional<fs::path> dir) : dir_(std::move(dir)) {}
  ipc::SharedState& state() override { return state_; }
  Result<fs::path> app_data_dir() const override {
    if (!dir_) return fail("no data directory on this platform");
    return *dir_;
  }
  void emit(std::string_view, const Json&) override {}

 private:
  std::optional<fs::path> dir_;
  ipc::SharedState state_;
};

class NoWindow : public ipc::CallingWindow {
 public:
  std::string label() const override { return "main"; }
  void close() override {}
  bool is_maximized() const override { return false; }
  void maximize() override {}
  void unmaximize() override {}
  void minimize() override {}
};

// Drives the real router from raw JSON text, as the page does.
struct Router {
  // The commands are registered in the body, when the router member has already been built.
  explicit Router(std::optional<fs::path> dir) : app(std::make_shared<DataDirApp>(std::move(dir))) {
    register_browser_data_commands(router);
  }

  // Routes every call, then runs the io_context on `threads` threads until all
  // replies are in. `reply_order` then holds the indices of the calls in the
  // order their replies came.
  std::vector<Result<Json>> call_all(const std::vector<std::pair<std::string, std::string>>& calls,
                                     int threads = 1) {
    // One slot per call, sized up front, so a callback can store its reply by index. An empty slot
    // means no reply came.
    std::vector<std::optional<Result<Json>>> replies(calls.size());
    reply_order.clear();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      ipc::Request request{calls[i].first, Json::parse(calls[i].second), app, window,
                           [this, &replies, i](Result<Json> r) {
                             // Callbacks may run on several threads at once, and push_back on the
                             // shared reply_order would race without the lock.
                             std::lock_guard lock(order_mutex);
                             replies[i] = std::move(r);
                             reply_order.push_back(i);
                           }};
      EXPECT_TRUE(router.route(std::move(request))) << calls[i].first;
    }
    // An io_context that ran out of work stays stopped, so a second call_all on the same Router
    // would run nothing without this.
    io.restart();
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread counts as one: threads = 4 adds three here.
    for (int t = 1; t < threads; ++t) pool.emplace_back([this] { io.run(); });
    ovex::test::run_in_time(io, "every reply");
    // The callbacks refer to the local replies, so the pool must finish before they are read.
    for (auto& t : pool) t.join();
    std::vector<Result<Json>> out;
    for (auto& r : replies) {
      EXPECT_TRUE(r.has_value()) << "no reply";
      // A missing reply becomes an error entry, so the result keeps one entry per call and front()
      // in call() has something to return.
      out.push_back(r ? std::move(*r) : fail("no reply"));
    }
    return out;
  }

  Result<Json> call(const std::string& command, const std::string& args) {
    return call_all({{command, args}}).front();
  }

  std::string text(const std::string& command, const std::string& args) {
    auto reply = call(command, args);
    return reply ? dump(*reply) : "error: " + reply.error();
  }

  std::mutex order_mutex;
  std::vector<std::size_t> reply_order;
  boost::asio::io_context io;
  std::shared_ptr<DataDirApp> app;
  std::shared_ptr<NoWindow> window = std::make_shared<NoWindow>();
  // Declared after io, whose executor it takes, since members are initialized in declaration
  // order.
  ipc::CommandRouter router{io.get_executor()};
};

}  // namespace ovex::browser_data::testing
