/*
 * Passes log messages to one sink shared by the whole process. set_sink and clear_sink swap it
 * under sink_mutex, while atomics let enabled answer without taking that lock. write copies the
 * shared pointer under the lock and calls the sink after releasing it. CaptureSink installs itself
 * as that sink and keeps the records in memory for later queries.
 */
#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <memory>

namespace ovex::log {

namespace {

std::mutex sink_mutex;
std::shared_ptr<Sink> current_sink;
std::atomic<bool> sink_installed{false};
std::atomic<int> least_severity{0};

int severity(Level level) {
  switch (level) {
    case Level::Debug:
      return 0;
    case Level::Info:
      return 1;
    case Level::Warn:
      return 2;
    case Level::Error:
      return 3;
  }
  return 3;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Debug:
      return "debug";
    case Level::Info:
      return "info";
    case Level::Warn:
      return "warn";
    case Level::Error:
      return "error";
  }
  return "error";
}

}  // namespace

void set_sink(Sink sink, Level least) {
  std::lock_guard lock(sink_mutex);
  current_sink = std::make_shared<Sink>(std::move(sink));
  least_severity = severity(least);
  sink_installed = true;
}

bool enabled(Level level) {
  // The threshold is applied here and not in write, so a caller that skips this check reaches the
  // sink at any level. With Warn (2) as the least, Info (1) is refused.
  return has_sink() && severity(level) >= least_severity.load(std::memory_order_relaxed);
}

void print_warnings_to_stderr() {
  set_sink(
      [](Level level, std::string_view target, std::string_view message) {
        // One write per line, so lines of several threads do not mix.
        const std::string line = fmt::format("[{}] {}: {}\n", target, level_name(level), message);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
      },
      Level::Warn);
}

void clear_sink() {
  std::lock_guard lock(sink_mutex);
  current_sink.reset();
  sink_installed = false;
}

bool has_sink() {
  return sink_installed.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = current_sink;
  }
  // The local shared pointer keeps the sink alive if another thread replaces it now, and with the
  // lock released the sink may itself call set_sink without deadlock.
  if (sink) (*sink)(level, target, message);
}

CaptureSink::CaptureSink() {
  set_sink([this](Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(mutex_);
    records_.push_back({level, std::string(target), std::string(message)});
  });
}

// Empties the process-wide slot; a sink set before this object is not restored.
CaptureSink::~CaptureSink() {
  clear_sink();
}

std::vector<Record> CaptureSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> CaptureSink::messages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_) out.push_back(r.message);
  return out;
}

bool CaptureSink::contains(std::string_view fragment) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : records_)
    if (r.message.find(fragment) != std::string::npos) return true;
  return false;
}

}  // namespace ovex::log
