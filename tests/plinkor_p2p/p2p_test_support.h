#pragma once

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "core/runtime.h"
#include "plinkor/oxmip_integration.h"
#include "plinkor/sync_engine.h"

namespace ovex::plinkor::testing {

// The engine's printed lines, kept in order with the stream each went to.
class PrintedLines {
 public:
  std::function<void(std::string_view, bool)> printer() {
    return [this](std::string_view line, bool error) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(std::string(line), error);
    };
  }
  std::vector<std::pair<std::string, bool>> all() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool contains(std::string_view fragment, bool error) const {
    std::lock_guard lock(mutex_);
    for (const auto& [line, is_error] : lines_)
      if (is_error == error && line.find(fragment) != std::string::npos) return true;
    return false;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, bool>> lines_;
};

class P2pTest : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future)
        .get();
  }
  boost::asio::any_io_executor executor() { return runtime_.executor(); }

  static bool eventually(const std::function<bool()>& condition,
                         std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
  }

  Runtime runtime_{4};
};

}  // namespace ovex::plinkor::testing
