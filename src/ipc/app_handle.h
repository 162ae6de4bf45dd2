#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "ipc/shared_state.h"

namespace ovex::ipc {

// What command bodies may ask of the running application, without knowing the
// desktop toolkit behind it. The shell implements it; tests use their own.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual SharedState& state() = 0;
  // The per-user data directory for the application identifier, when the
  // platform can name one.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  // Sends an event with a JSON payload to every page listening for it.
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

// The window whose page sent the request.
class CallingWindow {
 public:
  virtual ~CallingWindow() = default;

  virtual std::string label() const = 0;
  virtual void close() = 0;
  virtual bool is_maximized() const = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void minimize() = 0;
};

}  // namespace ovex::ipc
