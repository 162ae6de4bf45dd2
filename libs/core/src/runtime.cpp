#include "core/runtime.h"

#include <algorithm>

namespace ovex {

Runtime::Runtime(std::size_t threads) : work_(context_.get_executor()) {
  if (threads == 0) threads = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  work_.reset();
  context_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

Runtime& Runtime::global() {
  // Never destroyed: worker threads may still hold tasks when the process ends,
  // and nothing needs tearing down at exit.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

}  // namespace ovex
