/*
 * Supplies an Output whose two callbacks append to mutex-guarded lists held by shared pointer, so
 * handlers may write from other threads and even after the CapturedOutput itself is gone.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/response.h"

namespace ovex::protocol::testing {

// Keeps every line the handlers write, each stream apart, byte for byte.
struct CapturedOutput {
  struct Lines {
    std::mutex mutex;
    std::vector<std::string> out;
    std::vector<std::string> err;
  };
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();

  Output output() const {
    return Output{[l = lines](std::string_view text) {
                    std::lock_guard g(l->mutex);
                    l->out.emplace_back(text);
                  },
                  [l = lines](std::string_view text) {
                    std::lock_guard g(l->mutex);
                    l->err.emplace_back(text);
                  }};
  }
  std::vector<std::string> out() const {
    // Returns a copy made under the lock, so the caller can walk through it while handlers go on
    // writing.
    std::lock_guard g(lines->mutex);
    return lines->out;
  }
  std::vector<std::string> err() const {
    std::lock_guard g(lines->mutex);
    return lines->err;
  }
};

}  // namespace ovex::protocol::testing
