#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <cstdlib>
#include <future>
#include <optional>
#include <string>

#include "core/runtime.h"

namespace ovex::testing {

// Runs one task on the process-wide runtime and waits for its result.
template <class T>
T run_sync(boost::asio::awaitable<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  boost::asio::co_spawn(Runtime::global().context(), std::move(task),
                        [&promise](std::exception_ptr error, T value) {
                          if (error)
                            promise.set_exception(error);
                          else
                            promise.set_value(std::move(value));
                        });
  return future.get();
}

inline void run_sync(boost::asio::awaitable<void> task) {
  std::promise<void> promise;
  auto future = promise.get_future();
  boost::asio::co_spawn(Runtime::global().context(), std::move(task),
                        [&promise](std::exception_ptr error) {
                          if (error)
                            promise.set_exception(error);
                          else
                            promise.set_value();
                        });
  future.get();
}

// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (previous_)
      ::setenv(name_, previous_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

}  // namespace ovex::testing
