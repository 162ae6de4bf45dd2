#pragma once

#include <functional>
#include <mutex>

#include "plinkor/p2p/oxmip_integration.h"
#include "plinkor/p2p/sync_engine.h"
#include "support/oxmip/async_test.h"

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
  // Lines on either stream that hold the fragment.
  std::size_t count(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    std::size_t found = 0;
    for (const auto& [line, is_error] : lines_)
      if (line.find(fragment) != std::string::npos) ++found;
    return found;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, bool>> lines_;
};

using P2pTest = test_support::AsyncTest;

}  // namespace ovex::plinkor::testing
