#pragma once

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ovex::log {

enum class Level { Info, Warn, Error, Debug };

// Messages of the services go through this facade. No sink is installed by
// default, so they are dropped; tests install a capture sink to read them.
using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

void set_sink(Sink sink);
void clear_sink();
bool has_sink();
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (has_sink()) write(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (has_sink()) write(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (has_sink()) write(Level::Debug, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (has_sink()) write(Level::Error, target, fmt::format(format, std::forward<Args>(args)...));
}

struct Record {
  Level level;
  std::string target;
  std::string message;
};

// Installs itself as the sink for its lifetime and keeps every record.
class CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Record> records() const;
  std::vector<std::string> messages() const;
  bool contains(std::string_view fragment) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace ovex::log
