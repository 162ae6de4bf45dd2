#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace ovex::shell {

// Runs `task` on the GTK thread, from any thread; returns at once.
void post_to_main(std::function<void()> task);

bool on_main_thread();

// Runs `task` on the GTK thread and waits for its result. Called on the GTK
// thread itself it simply runs the task.
template <class F>
auto call_on_main(F task) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return task();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post_to_main([promise, task = std::move(task)]() mutable {
    if constexpr (std::is_void_v<R>) {
      task();
      promise->set_value();
    } else {
      promise->set_value(task());
    }
  });
  return future.get();
}

void mark_main_thread();

}  // namespace ovex::shell
