/*
 * Decides whether a window may call a shell operation, by exact match against two lists, and words
 * the refusal.
 */
#include "shell/capability.h"

#include <algorithm>

#include <fmt/format.h>

namespace ovex::shell {

std::string operation_refused_text(std::string_view operation) {
  return fmt::format("{} not allowed: the operation is not granted to this window", operation);
}

Result<void> CapabilityList::check(std::string_view window_label,
                                   std::string_view operation) const {
  // The lists are independent: each listed window may call each listed operation, and an empty
  // list refuses every call.
  bool window_covered = std::find(windows_.begin(), windows_.end(), window_label) != windows_.end();
  bool granted = std::find(operations_.begin(), operations_.end(), operation) != operations_.end();
  if (!window_covered || !granted) return fail(operation_refused_text(operation));
  return {};
}

}  // namespace ovex::shell
