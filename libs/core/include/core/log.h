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

// The sink gets the messages of `least` and every level more severe
// (debug, info, warn, error); the rest are not even formatted.
void set_sink(Sink sink, Level least = Level::Debug);
void clear_sink();
bool has_sink();
bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);
// The running program's sink: warnings and errors on standard error, one
// line each, "[target] warn: message".
void print_warnings_to_stderr();

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Info))
    write(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Warn))
    write(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Debug))
    write(Level::Debug, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Error))
    write(Level::Error, target, fmt::format(format, std::forward<Args>(args)...));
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
