#include "core/runtime.h"

#include <sched.h>

#include <algorithm>

namespace ovex {

namespace {

// The processors this process may run on, which is fewer than the machine's
// when it is confined to some of them (taskset, a cpuset). More threads than
// that only wake one another: every handler posted wakes an idle thread, and
// on two processors sixteen threads cost the proxy a fifth of its requests.
std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return std::thread::hardware_concurrency();
}

}  // namespace

Runtime::Runtime(std::size_t threads) : work_(context_.get_executor()) {
  if (threads == 0) threads = std::max<std::size_t>(2, usable_processors());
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
