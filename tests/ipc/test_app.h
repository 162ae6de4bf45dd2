/*
 * Drives a command router without a display. The harness turns JSON text into a request, routes it
 * against an in-memory application and window, then runs the io_context so that the reply can
 * arrive. Emitted events and window changes land in public members, which a test can read after
 * the call.
 */
#pragma once

#include <boost/asio/io_context.hpp>

#include <optional>
#include <string>
#include <vector>

#include "ipc/router.h"
#include "support/eventually.h"

namespace ovex::ipc::test_support {

// An application handle without a display, for driving the router directly.
class TestApp : public AppHandle {
 public:
  SharedState& state() override { return state_; }
  Result<std::filesystem::path> app_data_dir() const override { return fail("no data dir"); }
  void emit(std::string_view event, const Json& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, Json>> events;

 private:
  SharedState state_;
};

class TestWindow : public CallingWindow {
 public:
  std::string label() const override { return "main"; }
  void close() override { closed = true; }
  bool is_maximized() const override { return maximized; }
  void maximize() override { maximized = true; }
  void unmaximize() override { maximized = false; }
  void minimize() override { minimized = true; }
  bool closed = false, maximized = false, minimized = false;
};

// Routes `args_text` to `command` and runs the io_context until the reply comes.
struct Harness {
  boost::asio::io_context io;
  std::shared_ptr<TestApp> app = std::make_shared<TestApp>();
  std::shared_ptr<TestWindow> window = std::make_shared<TestWindow>();
  // Members initialise in declaration order, so io must stay above the router that takes its
  // executor.
  CommandRouter router{io.get_executor()};

  struct Outcome {
    bool taken;
    // Stays empty if the reply callback never ran.
    std::optional<Result<Json>> reply;
  };

  Outcome call(std::string command, std::string_view args_text) {
    std::optional<Result<Json>> reply;
    // Built before `command` is moved into the request below.
    const std::string waited_for = "the reply to " + command;
    Request request{std::move(command), Json::parse(args_text), app, window,
                    [&reply](Result<Json> r) { reply = std::move(r); }};
    bool taken = router.route(std::move(request));
    // Clears the stopped state of an earlier run; otherwise a second call on the same harness
    // would return without running its handlers.
    io.restart();
    ovex::test::run_in_time(io, waited_for);
    return {taken, std::move(reply)};
  }
};

}  // namespace ovex::ipc::test_support
