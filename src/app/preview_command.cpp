/*
 * Answers a screenshot request with a drawn SVG instead of captured pixels: the card's own
 * thumbnail if its window is found, the "No Preview" picture otherwise.
 */
#include "app/preview_command.h"

#include "app/preview.h"
#include "shell/app.h"
#include "shell/main_thread.h"

namespace ovex::app {

void register_preview_command(ipc::CommandRouter& router) {
  router.add_async("capture_webview_screenshot",
                   [](std::string id, ipc::AppHandle& app) -> boost::asio::awaitable<Result<Json>> {
                     // Windows live on the GTK thread; only the lookup goes there.
                     auto& shell_app = dynamic_cast<shell::App&>(app);
                     const std::string label = card_window_label(id);
                     // The label is captured by reference, which holds because the result is
                     // needed before the coroutine goes on.
                     const bool open = shell::call_on_main(
                         [&] { return shell_app.find_window(label) != nullptr; });
                     co_return Json(svg_data_url(open ? card_preview_svg(id) : no_preview_svg()));
                   });
}

}  // namespace ovex::app
