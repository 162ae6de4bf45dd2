#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace ovex::ipc {

enum class CommandKind { Sync, Async };

// Where a parameter's value comes from.
enum class ParamSource { Json, Service, App, Window };

struct ParamSpec {
  std::string_view key;  // camelCase member name; for services it only names the parameter
  ParamSource source;
  std::string_view type;  // "text", "optional text", "i32", "WebviewBounds", "AppState", ...
};

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::vector<ParamSpec> params;  // in reading order
  std::string_view result;
};

// The whole command vocabulary between the pages and the native side; no other
// name is accepted.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

}  // namespace ovex::ipc
