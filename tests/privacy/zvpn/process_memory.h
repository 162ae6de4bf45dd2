#pragma once

#include <sys/types.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace ovex::testing {

// A line of /proc/PID/status in bytes ("VmRSS" now, "VmHWM" the peak).
inline std::size_t memory_of(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(key + ":")) return std::stoul(line.substr(key.size() + 1)) * 1024;
  return 0;
}

}  // namespace ovex::testing
