// The opener facility: an address handed to the desktop's default program,
// and a file of the download folder shown in the desktop's file manager over
// D-Bus, or its folder opened where no file manager answers.
#include <gio/gio.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "shell/app.h"

namespace ovex::shell {

namespace {

// Whether `path` names an entry inside `directory`, both already resolved.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& directory) {
  auto [end, _] = std::mismatch(directory.begin(), directory.end(), path.begin(), path.end());
  return end == directory.end() && path != directory;
}

// A file manager that does not answer within this long is taken as absent.
constexpr int kRevealTimeoutMs = 10000;

// One opener.open_path under way: whom to answer, and the folder to open when
// no file manager shows the file. reveal_path holds it until it has asked the
// file manager; the callback of that call holds it from then on.
struct RevealRequest {
  std::function<void(Result<void>)> done;
  std::string folder_uri;

  // Opens the folder and answers.
  void open_folder() {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(folder_uri.c_str(), nullptr, &error)) {
      done({});
    } else {
      done(fail(std::string("cannot show the file: ") + (error ? error->message : "no opener")));
      g_clear_error(&error);
    }
  }
};

}  // namespace

Result<void> App::open_url(const std::string& url) {
  if (!opener_enabled_) return fail("the opener facility is not enabled");
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail(text);
  }
  return {};
}

void App::reveal_path(const std::string& path, std::function<void(Result<void>)> done) {
  if (!opener_enabled_) return done(fail("the opener facility is not enabled"));
  // The page names the file; only a file that is really inside the directory
  // (links resolved) is shown, so no page can reach anything else with it.
  std::error_code ec;
  const auto file = std::filesystem::canonical(path, ec);
  if (ec) return done(fail(fmt::format("cannot show {}: {}", path, ec.message())));
  const auto directory = revealable_directory_.empty()
                             ? std::filesystem::path()
                             : std::filesystem::canonical(revealable_directory_, ec);
  if (ec || directory.empty() || !is_inside(file, directory) ||
      !std::filesystem::is_regular_file(file, ec))
    return done(
        fail(fmt::format("cannot show {}: only files in the download folder can be shown", path)));

  // The desktop's file manager shows the file selected in its folder; where
  // none answers, the folder itself opens. The file is never opened.
  char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  char* folder = g_filename_to_uri(file.parent_path().c_str(), nullptr, nullptr);
  auto request = std::make_unique<RevealRequest>(std::move(done), folder);
  g_free(folder);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    g_free(uri);
    return request->open_folder();
  }
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri);
  g_free(uri);
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kRevealTimeoutMs, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
        GVariant* answer =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!answer) return request->open_folder();
        g_variant_unref(answer);
        request->done({});
      },
      request.release());
  g_object_unref(bus);
}

}  // namespace ovex::shell
