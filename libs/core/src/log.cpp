#include "core/log.h"

#include <atomic>
#include <memory>

namespace ovex::log {

namespace {

std::mutex sink_mutex;
std::shared_ptr<Sink> current_sink;
std::atomic<bool> sink_installed{false};

}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex);
  current_sink = std::make_shared<Sink>(std::move(sink));
  sink_installed = true;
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
  if (sink) (*sink)(level, target, message);
}

CaptureSink::CaptureSink() {
  set_sink([this](Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(mutex_);
    records_.push_back({level, std::string(target), std::string(message)});
  });
}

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
