#include "painter/painter_commands.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "core/async_rw_lock.h"
#include "core/log.h"
#include "core/runtime.h"
#include "painter/wexa_painter.h"
#include "shell/app.h"
#include "shell/main_thread.h"
#include "shell/window.h"
#include "wexa/runtime.h"

namespace ovex::painter {

namespace {

using SharedRuntime = std::shared_ptr<AsyncRwLock<wexa::WexaRuntime>>;

// The inner size in physical pixels, read on the GTK thread; empty once the
// window is gone.
std::optional<PhysicalSize> inner_size_of(const std::weak_ptr<shell::App>& weak,
                                          const std::string& label) {
  return shell::call_on_main([weak, label]() -> std::optional<PhysicalSize> {
    auto app = weak.lock();
    if (!app) return std::nullopt;
    shell::Window* window = app->find_window(label);
    if (!window) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(window->gtk_window());
    if (!gdk) return std::nullopt;
    int scale = gdk_window_get_scale_factor(gdk);
    return PhysicalSize{static_cast<std::uint32_t>(gdk_window_get_width(gdk) * scale),
                        static_cast<std::uint32_t>(gdk_window_get_height(gdk) * scale)};
  });
}

// Opens the painter window on the GTK thread; the X window the GPU surface
// goes on, or the shell's error text.
Result<WindowLink> open_window(shell::App& app) {
  return shell::call_on_main([&app]() -> Result<WindowLink> {
    shell::WindowConfig config;
    config.label = kPainterWindowLabel;
    config.url = "internal://wexa-surface";
    config.title = "Wexa Native Engine - GPU Surface";
    config.width = 1280;
    config.height = 720;
    auto window = app.create_window(config);
    if (!window) return fail(window.error());
    GtkWidget* widget = (*window)->gtk_window();
    gtk_widget_realize(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    WindowLink link;
    if (gdk && GDK_IS_X11_WINDOW(gdk)) {
      link.xid = gdk_x11_window_get_xid(gdk);
      link.display_name = gdk_display_get_name(gdk_window_get_display(gdk));
    }
    return link;
  });
}

// Closes the painter window, once no painter will draw in it.
void close_window(const std::weak_ptr<shell::App>& weak) {
  shell::call_on_main([weak] {
    auto app = weak.lock();
    if (!app) return;
    if (shell::Window* window = app->find_window(kPainterWindowLabel)) window->close();
  });
}

// Draws until the window goes, then tells the pages that the surface is no
// longer active, and why.
boost::asio::awaitable<void> paint_until_ended(
    std::weak_ptr<shell::App> weak, std::unique_ptr<WexaPainter> painter,
    std::function<std::optional<PhysicalSize>()> size_of) {
  const std::string reason = co_await drive_painter(std::move(painter), std::move(size_of));
  Json payload = Json::object();
  payload["reason"] = reason;
  if (auto app = weak.lock()) app->emit(kPainterEndedEvent, payload);
}

}  // namespace

void register_painter_commands(ipc::CommandRouter& router) {
  router.add_async("spawn_wexa_window",
                   [](ipc::AppHandle& handle) -> boost::asio::awaitable<Result<Json>> {
                     auto* app = dynamic_cast<shell::App*>(&handle);
                     if (!app) co_return fail("The painter window needs the desktop shell");
                     auto runtime = app->state().try_get<SharedRuntime>();
                     if (!runtime) co_return fail("WexaRuntime is not available");

                     auto link = open_window(*app);
                     if (!link) co_return fail(link.error());

                     std::shared_ptr<wexa::DrawCommandList> list;
                     {
                       auto read = co_await (*runtime)->read();
                       list = read->draw_commands();
                     }

                     std::weak_ptr<shell::App> weak = app->weak_from_this();
                     std::string label = kPainterWindowLabel;
                     link->inner_size = [weak, label] { return inner_size_of(weak, label); };
                     // The command answers once the painter draws or could not
                     // start: the page says the surface is active only when it is.
                     auto size_of = link->inner_size;
                     auto painter = start_painter(label, std::move(*link), std::move(list));
                     if (!painter) {
                       // An empty window would stay behind, and its label would
                       // refuse every later launch until the user closed it.
                       close_window(weak);
                       co_return fail("Painter init failed: " + painter.error());
                     }
                     auto task = paint_until_ended(weak, std::move(*painter), std::move(size_of));
                     Runtime::global().spawn(std::move(task));
                     co_return Json(nullptr);
                   });
}

}  // namespace ovex::painter
