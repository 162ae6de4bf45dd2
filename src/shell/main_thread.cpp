/*
 * Hands closures to GLib's default main context and remembers which thread counts as the main one;
 * mark_main_thread must run on that thread before on_main_thread can recognise it.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <thread>

namespace ovex::shell {

namespace {

std::thread::id main_thread_id;

gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}

void destroy_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void mark_main_thread() {
  main_thread_id = std::this_thread::get_id();
}

bool on_main_thread() {
  return std::this_thread::get_id() == main_thread_id;
}

void post_to_main(std::function<void()> task) {
  // On a thread that already owns the default context, GLib runs the task inside this call;
  // destroy_task frees the closure after its single run.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task,
                             new std::function<void()>(std::move(task)), destroy_task);
}

}  // namespace ovex::shell
