#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ovex::shell {

// The permission list for the shell's own operations: which window may call
// which operation. Anything not granted is refused with a text naming it.
class CapabilityList {
 public:
  CapabilityList() = default;
  CapabilityList(std::string name, std::vector<std::string> windows,
                 std::vector<std::string> operations)
      : name_(std::move(name)), windows_(std::move(windows)), operations_(std::move(operations)) {}

  Result<void> check(std::string_view window_label, std::string_view operation) const;

 private:
  std::string name_;
  std::vector<std::string> windows_;
  std::vector<std::string> operations_;
};

std::string operation_refused_text(std::string_view operation);

}  // namespace ovex::shell
