// The shell's entry points answer whatever their handlers do: a command
// handler or a scheme handler that throws, with a standard exception or with
// anything else, or a command handler that takes a request and lets it go
// unanswered, still answers the page that asked, and the program goes on.
// The program's own router never throws; these handlers stand for a fault in
// it, or in a scheme's code, that nobody has found yet.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/browser_packaged_context.h"
#include "core/json.h"
#include "shell/app.h"
#include "shell/window.h"

namespace {

using namespace ovex;

// Ends a run that hangs; sized for a loaded two-core machine.
constexpr unsigned kDeadlineSeconds = 120;

// Asks the commands that fail, then one that answers: answers come back in
// the order the shell gave them, so once the last is in, the others have had
// theirs.
constexpr const char* kCallScript = R"js(
  const outcomes = {};
  const ask = (cmd) => window.__OVEX__.core.invoke(cmd).then(
      (value) => { outcomes[cmd] = 'resolved: ' + value; },
      (error) => { outcomes[cmd] = 'rejected: ' + error; });
  ask('throws_std');
  ask('throws_other');
  ask('forgets');
  await ask('echo');
  await new Promise((resolve) => setTimeout(resolve, 0));
  return JSON.stringify({
    throws_std: outcomes.throws_std ?? 'pending',
    throws_other: outcomes.throws_other ?? 'pending',
    forgets: outcomes.forgets ?? 'pending',
    echo: outcomes.echo,
  });
)js";

struct Outcome {
  std::shared_ptr<shell::App> app;
  std::string calls;  // what kCallScript answered
  int scheme_status = 0;
  std::string scheme_text;
  std::string failure;  // a step of the test itself that went wrong
  bool asked = false;
  guint deadline = 0;
};

void finish(Outcome& outcome, std::string failure = {}) {
  if (!failure.empty() && outcome.failure.empty()) outcome.failure = std::move(failure);
  outcome.app->quit();
}

using ScriptFinish = JSCValue* (*)(WebKitWebView*, GAsyncResult*, GError**);

// The text a page script answered, or what it failed with.
Result<std::string> script_text(ScriptFinish finish, GObject* view, GAsyncResult* result) {
  GError* error = nullptr;
  JSCValue* value = finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::string cause = error->message;
    g_error_free(error);
    return ovex::fail(cause);
  }
  char* text = jsc_value_to_string(value);
  std::string out = text;
  g_free(text);
  g_object_unref(value);
  return out;
}

void on_scheme_text(GObject* view, GAsyncResult* result, gpointer data) {
  auto& outcome = *static_cast<Outcome*>(data);
  auto text = script_text(webkit_web_view_evaluate_javascript_finish, view, result);
  if (!text) return finish(outcome, "reading the scheme page failed: " + text.error());
  outcome.scheme_text = *text;
  finish(outcome);
}

void on_scheme_page(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto& outcome = *static_cast<Outcome*>(data);
  g_signal_handlers_disconnect_by_data(view, data);
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  outcome.scheme_status =
      response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
  const char* script = "document.body ? document.body.textContent : ''";
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, on_scheme_text,
                                      data);
}

void on_calls_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto& outcome = *static_cast<Outcome*>(data);
  auto text = script_text(webkit_web_view_call_async_javascript_function_finish, view, result);
  if (!text) return finish(outcome, "the call script failed: " + text.error());
  outcome.calls = *text;

  // Then a page of the scheme whose handler throws, in a window of its own.
  shell::WindowConfig config;
  config.label = "scheme-probe";
  config.url = "throwing://page";
  config.visible = false;
  auto window = outcome.app->create_window(config);
  if (!window) return finish(outcome, "no probe window: " + window.error());
  g_signal_connect(window.value()->web_view(), "load-changed", G_CALLBACK(on_scheme_page), data);
}

TEST(IpcTransport, AHandlerThatThrowsStillAnswersThePage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";

  Outcome outcome;
  outcome.app = std::make_shared<shell::App>(shell::AppOptions{});
  shell::App& app = *outcome.app;
  app.register_scheme("throwing", [](shell::SchemeRequest, shell::SchemeResponder) {
    throw std::runtime_error("the scheme's code failed");
  });
  app.set_command_handler([&outcome](ipc::Request request) {
    if (request.command == "throws_std") throw std::runtime_error("the handler failed");
    if (request.command == "throws_other") throw 42;
    // Takes the request and lets it go without a reply.
    if (request.command == "forgets") return true;
    if (request.command == "echo") {
      request.reply(Json("echo"));
      return true;
    }
    // The main page's own calls at start; the first says its script API is up.
    if (!outcome.asked) {
      outcome.asked = true;
      shell::Window* main = outcome.app->find_window("main");
      webkit_web_view_call_async_javascript_function(main->web_view(), kCallScript, -1, nullptr,
                                                     nullptr, nullptr, nullptr, on_calls_done,
                                                     &outcome);
    }
    return false;
  });
  outcome.deadline = g_timeout_add_seconds(
      kDeadlineSeconds,
      +[](gpointer data) -> gboolean {
        auto& outcome = *static_cast<Outcome*>(data);
        outcome.deadline = 0;
        finish(outcome, "the deadline passed");
        return G_SOURCE_REMOVE;
      },
      &outcome);

  auto ran = app.run(ovex::app::build_packaged_context());
  if (outcome.deadline) g_source_remove(outcome.deadline);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(outcome.failure, "");

  auto calls = parse_json(outcome.calls);
  ASSERT_TRUE(calls) << outcome.calls;
  EXPECT_EQ((*calls)["throws_std"],
            "rejected: IPC message could not be handled: the handler failed");
  EXPECT_EQ((*calls)["throws_other"],
            "rejected: IPC message could not be handled: unknown exception");
  EXPECT_EQ((*calls)["forgets"], "rejected: IPC call ended without an answer");
  EXPECT_EQ((*calls)["echo"], "resolved: echo") << "the next call is answered";

  EXPECT_EQ(outcome.scheme_status, 500);
  EXPECT_EQ(outcome.scheme_text, "scheme handler failed: the scheme's code failed");
}

}  // namespace
