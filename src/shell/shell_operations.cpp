// The shell's own operations that a page may call (its window, its event
// subscriptions, the opener) under the window's capability, and the page's
// secrets in the desktop's credential store.
#include <fmt/format.h>

#include <limits>
#include <optional>

#include "shell/app.h"
#include "shell/capability.h"
#include "shell/credential_store.h"
#include "shell/window.h"

namespace ovex::shell {

namespace {

// The events a page may subscribe its window to: the program sends one kind,
// so these leave room and still bound what a page can make the window keep.
constexpr std::size_t kMaxEventName = 128;
constexpr std::size_t kMaxListenedEvents = 64;

}  // namespace

// The secrets the application's pages keep in the desktop's credential store.
// Only pages of the application's origin with the invoke key get here.
void App::handle_credential_operation(const std::string& op, const Json& args,
                                      std::function<void(Result<Json>)> reply) {
  const auto name_field = args.find("name");
  if (name_field == args.end() || !name_field->is_string() ||
      !is_credential_name(name_field->get<std::string>()))
    return reply(fail("credentials." + op + " needs a name of letters, digits, _, - or ."));
  const std::string name = name_field->get<std::string>();
  auto done = [reply](Result<void> result) {
    reply(result ? Result<Json>(Json(nullptr)) : Result<Json>(fail(result.error())));
  };
  if (op == "get") {
    return CredentialStore::get(name, [reply](Result<std::optional<std::string>> found) {
      if (!found) return reply(fail(found.error()));
      reply(*found ? Json(**found) : Json(nullptr));
    });
  }
  if (op == "set") {
    const auto secret = args.find("secret");
    if (secret == args.end() || !secret->is_string() ||
        secret->get_ref<const std::string&>().empty())
      return reply(fail("credentials.set needs a secret text"));
    return CredentialStore::set(name, secret->get<std::string>(), done);
  }
  if (op == "delete") return CredentialStore::remove(name, done);
  reply(fail(operation_refused_text("credentials." + op)));
}

void App::handle_shell_operation(Window& window, const std::string& op, const Json& args,
                                 std::function<void(Result<Json>)> reply) {
  if (auto allowed = capabilities_.check(window.label(), op); !allowed) {
    reply(fail(allowed.error()));
    return;
  }
  auto number = [&](const char* key) -> std::optional<int> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return std::nullopt;
    // Past the range of int the conversion has no defined result.
    const double value = it->get<double>();
    if (!(value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()))
      return std::nullopt;
    return static_cast<int>(value);
  };
  if (op == "window.start_dragging") {
    window.start_dragging();
  } else if (op == "window.minimize") {
    window.minimize();
  } else if (op == "window.maximize") {
    window.maximize();
  } else if (op == "window.unmaximize") {
    window.unmaximize();
  } else if (op == "window.is_maximized") {
    return reply(Json(window.is_maximized()));
  } else if (op == "window.close") {
    window.close();
  } else if (op == "window.show") {
    window.show();
  } else if (op == "window.hide") {
    window.hide();
  } else if (op == "window.set_position") {
    auto x = number("x"), y = number("y");
    if (!x || !y) return reply(fail("window.set_position needs numbers x and y"));
    window.set_position(*x, *y);
  } else if (op == "window.set_size") {
    auto w = number("width"), h = number("height");
    if (!w || !h || *w <= 0 || *h <= 0)
      return reply(fail("window.set_size needs positive numbers width and height"));
    window.set_size(*w, *h);
  } else if (op == "event.listen") {
    auto it = args.find("event");
    if (it == args.end() || !it->is_string() || it->get_ref<const std::string&>().empty() ||
        it->get_ref<const std::string&>().size() > kMaxEventName)
      return reply(
          fail(fmt::format("event.listen needs an event name of 1 to {} bytes", kMaxEventName)));
    auto& listened = window.listened_events();
    if (listened.size() >= kMaxListenedEvents && !listened.contains(it->get<std::string>()))
      return reply(fail(fmt::format("event.listen refused: the window already listens to {} events",
                                    kMaxListenedEvents)));
    listened.insert(it->get<std::string>());
    replay_lasting(window, it->get<std::string>());
  } else if (op == "event.unlisten") {
    // The page keeps its own listener table; the window stays subscribed.
  } else if (op == "opener.open_path") {
    auto it = args.find("path");
    if (it == args.end() || !it->is_string()) return reply(fail("opener.open_path needs a path"));
    return reveal_path(it->get<std::string>(), [reply](Result<void> shown) {
      reply(shown ? Result<Json>(Json(nullptr)) : Result<Json>(fail(shown.error())));
    });
  } else {
    return reply(fail(operation_refused_text(op)));
  }
  reply(Json(nullptr));
}

}  // namespace ovex::shell
