#pragma once

#include <atomic>

#include "shell/scheme.h"

namespace ovex::shell {

// Owns a reference to the web view's pending request until it is answered.
struct SchemeResponder::State {
  explicit State(void* request);
  ~State();
  void* request;  // WebKitURISchemeRequest*
  std::atomic<bool> responded{false};
};

}  // namespace ovex::shell
