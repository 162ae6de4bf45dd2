// The IPC transport: a page's bridge message read under its limits, checked
// for the sending frame's origin and the invoke key, and handed to the shell's
// operations, the credential store or the command handler, with one answer
// for every call.
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <atomic>
#include <iostream>
#include <optional>

#include "ipc/router.h"
#include "shell/app.h"
#include "shell/app_internal.h"
#include "shell/capability.h"
#include "shell/main_thread.h"
#include "shell/page_text.h"
#include "shell/window.h"

namespace ovex::shell {

namespace {

// A page chooses the names it sends; a log line shows no more than this of one.
constexpr std::size_t kMaxLoggedName = 64;
// A page's message is read under the limits of the program's other outside
// readers: the depth and size that its local server takes in the request
// bodies that carry the same pages' data, and no member given twice, as the
// community's sync messages, since a member given twice would leave its
// meaning to the reader. No command's arguments come near that depth or size.
constexpr JsonLimits kMessageLimits{.max_depth = 64, .refuse_duplicate_keys = true};
constexpr std::size_t kMaxMessageBytes = 32 * 1024 * 1024;
constexpr const char* kMalformedMessage = "malformed IPC message";
constexpr const char* kKeylessCall = "IPC call dropped: missing or wrong invoke key";
constexpr const char* kClosingWindowCall = "IPC call dropped: its window is closing";
constexpr const char* kUnansweredCall = "IPC call ended without an answer";

// A message member read as text; pages may send any shape, so a missing
// member or one of another type reads as empty rather than throwing.
std::string text_member(const Json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A string member of a script object, as UTF-8 bytes of its full length.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return std::nullopt;
  JSCValue* member = jsc_value_object_get_property(object, name);
  std::optional<std::string> text;
  if (jsc_value_is_string(member)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(member);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    text.emplace(data ? data : "", size);
    g_bytes_unref(bytes);
  }
  g_object_unref(member);
  return text;
}

}  // namespace

// One call of a page waiting for its answer. The answer crosses as JSON text,
// which the page parses: a value built here would reach the page with its
// object keys in another order than written. A call refused at the door gets
// no answer of the shell's: its message is rejected with the reason, which
// the bridge hands to the page. A call that goes out of use unanswered (a
// task that ended without replying, a handler that threw) is answered all the
// same, so that no page waits for ever and no reference outlives the call.
class PendingCall {
 public:
  PendingCall(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() { answer(fail(kUnansweredCall)); }

  // The first answer or refusal goes to the page; later ones are dropped. Safe
  // from any thread.
  void answer(Result<Json> result) {
    Json payload = result ? Json{{"ok", true}, {"value", *result}}
                          : Json{{"ok", false}, {"error", result.error()}};
    finish(dump(payload), false);
  }
  void refuse(std::string reason) { finish(std::move(reason), true); }

 private:
  void finish(std::string text, bool refused) {
    if (answered_.exchange(true)) return;
    post_to_main([reply = reply_, context = context_, text = std::move(text), refused] {
      if (refused) {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      } else {
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

gboolean on_script_message(App& app, Window& window, WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply) {
  auto call = std::make_shared<PendingCall>(reply, jsc_value_get_context(value));
  // Nothing may leave a GLib signal handler as an exception: that would end
  // the program for one message of one page.
  try {
    app.handle_message(window, value, call);
  } catch (...) {
    const std::string cause = ipc::exception_cause(std::current_exception());
    std::cerr << "[IPC] a message could not be handled: " << cause << "\n";
    call->answer(fail("IPC message could not be handled: " + cause));
  }
  return TRUE;
}

gboolean refuse_script_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply) {
  std::make_shared<PendingCall>(reply, jsc_value_get_context(value))->refuse(kClosingWindowCall);
  return TRUE;
}

namespace {

// What the bridge sends for each message of the page: the address of the
// frame that sent it, and the JSON text the page wrote, read as an object.
struct BridgeMessage {
  std::string frame;
  Json message;
};

// The message, or the answer that a malformed one gets.
Result<BridgeMessage> read_bridge_message(JSCValue* value) {
  const auto frame = string_property(value, "frame");
  Result<Json> message = Json();
  if (frame) {
    auto text = bounded_string_property(value, "message", kMaxMessageBytes);
    if (!text)
      message = fail(text.error());
    else if (*text)
      message = parse_json((*text)->view(), kMessageLimits);
  }
  if (!message) return fail(fmt::format("{}: {}", kMalformedMessage, message.error()));
  if (!message->is_object()) return fail(kMalformedMessage);
  return BridgeMessage{*frame, std::move(*message)};
}

// The name a message calls: a command, a shell operation, or a credential
// operation ("credentials." and its own name).
std::string call_name(const Json& message, const std::string& kind) {
  if (kind == "credentials") return "credentials." + text_member(message, "op");
  return text_member(message, kind == "shell" ? "op" : "cmd");
}

// The calling window as a command sees it. The window may close while an
// asynchronous command runs; the request keeps only what it needs to act on
// it, by label.
struct WindowRef : ipc::CallingWindow {
  App* app;
  std::string window_label;
  Window* get() const { return app->find_window(window_label); }
  std::string label() const override { return window_label; }
  void close() override {
    if (auto* w = get()) w->close();
  }
  bool is_maximized() const override {
    auto* w = get();
    return w && w->is_maximized();
  }
  void maximize() override {
    if (auto* w = get()) w->maximize();
  }
  void unmaximize() override {
    if (auto* w = get()) w->unmaximize();
  }
  void minimize() override {
    if (auto* w = get()) w->minimize();
  }
};

}  // namespace

void App::handle_message(Window& window, void* message_value, std::shared_ptr<PendingCall> call) {
  auto read = read_bridge_message(static_cast<JSCValue*>(message_value));
  if (!read) {
    std::cerr << "[IPC] dropped a malformed message\n";
    call->answer(fail(read.error()));
    return;
  }
  const Json& message = read->message;
  const std::string kind = text_member(message, "kind");
  const std::string name = call_name(message, kind);
  if (!admits_call(read->frame, message, kind, name, *call)) return;
  dispatch_call(window, kind, name, message,
                [call](Result<Json> result) { call->answer(std::move(result)); });
}

bool App::admits_call(const std::string& frame, const Json& message, const std::string& kind,
                      const std::string& name, PendingCall& call) const {
  // The origin is that of the frame that sent the message, as the bridge read
  // it in the shell's own script world, never what the page says.
  if (!is_application_origin(frame)) {
    const bool operation = kind == "shell" || kind == "credentials";
    call.answer(fail(operation ? operation_refused_text(name) : ipc::not_allowed_text(name)));
    return false;
  }
  const auto key = message.find("key");
  if (key == message.end() || !key->is_string() || key->get<std::string>() != invoke_key_) {
    std::cerr << fmt::format("[IPC] dropped `{}`: missing or wrong invoke key\n",
                             name.substr(0, kMaxLoggedName));
    call.refuse(kKeylessCall);
    return false;
  }
  return true;
}

void App::dispatch_call(Window& window, const std::string& kind, const std::string& name,
                        const Json& message, std::function<void(Result<Json>)> respond) {
  if (kind == "shell") {
    handle_shell_operation(window, name, message.value("args", Json::object()), respond);
    return;
  }
  if (kind == "credentials") {
    handle_credential_operation(text_member(message, "op"), message.value("args", Json::object()),
                                respond);
    return;
  }
  if (kind != "invoke") {
    respond(fail("unknown IPC message kind"));
    return;
  }
  invoke_command(window, name, message, std::move(respond));
}

void App::invoke_command(Window& window, const std::string& name, const Json& message,
                         std::function<void(Result<Json>)> respond) {
  ipc::Request request;
  request.command = name;
  if (!message.contains("bytes")) request.arguments = message.value("args", Json::object());
  request.app = shared_from_this();
  auto caller = std::make_shared<WindowRef>();
  caller->app = this;
  caller->window_label = window.label();
  request.window = caller;
  request.reply = respond;
  if (!command_handler_ || !command_handler_(std::move(request)))
    respond(fail(ipc::unknown_command_text(name)));
}

}  // namespace ovex::shell
