#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <algorithm>

#include <iostream>

#include "core/text.h"
#include "core/url_parser.h"
#include "shell/app.h"
#include "shell/signal_route.h"

namespace ovex::shell {

namespace {

// The frame the window manager put around the last window it framed: a new
// window is sized with it until its own frame is known, since the window
// manager frames every window of a kind alike.
Window::FrameExtents last_frame;
// A second end of a view's web process within this time shows the error page.
constexpr auto kProcessEndWindow = std::chrono::minutes(1);

// Shown in place of a page whose web process ended twice in a row; its
// Reload loads the page again.
constexpr const char* kErrorPage = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Page stopped</title></head>
<body style="margin:0;height:100vh;display:flex;align-items:center;justify-content:center;
background:#1a1a1a;color:#e0e0e0;font:15px system-ui,sans-serif">
<div style="text-align:center;max-width:420px">
<h1 style="font-size:20px">This page stopped working</h1>
<p>Its web process ended twice within a minute ({}), so it was not loaded again by itself.</p>
<button type="button" onclick="location.reload()" style="font:inherit;padding:6px 18px">Reload</button>
</div></body></html>)html";

// Shown in place of an address on a port that web engines refuse: WebKit
// drops such a load without a word and leaves the window blank.
constexpr const char* kBlockedPortPage = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Address blocked</title></head>
<body style="margin:0;height:100vh;display:flex;align-items:center;justify-content:center;
background:#1a1a1a;color:#e0e0e0;font:15px system-ui,sans-serif">
<div style="text-align:center;max-width:480px;overflow-wrap:anywhere">
<h1 style="font-size:20px">This address is blocked</h1>
<p>{} uses port {}, which browsers do not open: servers of other kinds (mail, file sharing,
remote shells) listen on it, and a web page could send them requests.</p>
</div></body></html>)html";

}  // namespace

Window::Window(App& app, const WindowConfig& config, WebKitWebView* view, GtkWidget* gtk_window)
    : app_(app),
      label_(config.label),
      view_(view),
      gtk_window_(gtk_window),
      size_includes_frame_(config.size_includes_frame),
      size_(config.width, config.height),
      frame_(last_frame),
      page_(app.page_url(config.url)) {
  // A window made at a place is asked for that place as much as one moved
  // there later: what follows another window (a card window the main
  // window) shifts it from here.
  if (config.x && config.y) position_ = {*config.x, *config.y};
  if (!size_includes_frame_) return;
  apply_size();
  // Reached by label, as the window's other signals are: a frame may still
  // be configured while its window is being taken down.
  connect_signal<gboolean(GtkWidget*, GdkEvent*)>(
      gtk_window_, "configure-event", app.weak_from_this(),
      [label = label_](App& app, GtkWidget* frame, GdkEvent*) {
        Window* window = app.find_window(label);
        if (window && window->gtk_window() == frame) window->frame_changed();
        return gboolean(FALSE);
      });
}

Window::~Window() = default;

void Window::close() {
  gtk_window_close(GTK_WINDOW(gtk_window_));
}

bool Window::is_maximized() const {
  return gtk_window_is_maximized(GTK_WINDOW(gtk_window_));
}

void Window::maximize() {
  gtk_window_maximize(GTK_WINDOW(gtk_window_));
}

void Window::unmaximize() {
  gtk_window_unmaximize(GTK_WINDOW(gtk_window_));
}

void Window::minimize() {
  gtk_window_iconify(GTK_WINDOW(gtk_window_));
}

void Window::show() {
  gtk_widget_show_all(gtk_window_);
  if (position_) gtk_window_move(GTK_WINDOW(gtk_window_), position_->first, position_->second);
}

void Window::show_without_focus() {
  // Read when the window is mapped, which showing does at once; the window
  // manager then leaves the focus where it was.
  gtk_window_set_focus_on_map(GTK_WINDOW(gtk_window_), FALSE);
  show();
  gtk_window_set_focus_on_map(GTK_WINDOW(gtk_window_), TRUE);
}

void Window::hide() {
  gtk_widget_hide(gtk_window_);
}

void Window::focus() {
  gtk_window_present(GTK_WINDOW(gtk_window_));
}

void Window::set_position(int x, int y) {
  position_ = {x, y};
  gtk_window_move(GTK_WINDOW(gtk_window_), x, y);
}

void Window::set_size(int width, int height) {
  size_ = {width, height};
  apply_size();
}

void Window::apply_size() {
  int width = size_.first;
  int height = size_.second;
  if (size_includes_frame_) {
    width = std::max(1, width - frame_.left - frame_.right);
    height = std::max(1, height - frame_.top - frame_.bottom);
  }
  gtk_window_resize(GTK_WINDOW(gtk_window_), width, height);
}

void Window::frame_changed() {
  GdkWindow* window = gtk_widget_get_window(gtk_window_);
  if (!window) return;
  GdkRectangle frame;
  gdk_window_get_frame_extents(window, &frame);
  int x = 0, y = 0;
  gdk_window_get_origin(window, &x, &y);
  const int width = gdk_window_get_width(window);
  const int height = gdk_window_get_height(window);
  FrameExtents measured{x - frame.x, frame.x + frame.width - x - width, y - frame.y,
                        frame.y + frame.height - y - height};
  // Before the window manager has framed it, the window is its own frame.
  if (measured == FrameExtents{} || measured == frame_) return;
  frame_ = measured;
  last_frame = measured;
  apply_size();
}

void Window::set_title(const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(gtk_window_), title.c_str());
}

bool Window::is_visible() const {
  return gtk_widget_get_visible(gtk_window_);
}

void Window::start_dragging() {
  // The page asks from its mousedown handler, so the pointer is where the drag
  // begins; GTK hands the move over to the window manager from there.
  GdkDisplay* display = gtk_widget_get_display(gtk_window_);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(gtk_window_), 1, x, y, gtk_get_current_event_time());
}

void Window::navigate(const std::string& url) {
  expect_program_load(url);
  if (auto parsed = parse_url(url); parsed && is_blocked_port(*parsed)) {
    // The page stands at the address asked for, so the window still names it.
    const std::string html = fmt::format(kBlockedPortPage, escape_html(url), *parsed->port);
    webkit_web_view_load_alternate_html(view_, html.c_str(), url.c_str(), nullptr);
    return;
  }
  webkit_web_view_load_uri(view_, url.c_str());
}

std::string Window::url() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

void Window::web_process_ended(const std::string& reason) {
  const auto now = std::chrono::steady_clock::now();
  const bool again = last_process_end_ && now - *last_process_end_ < kProcessEndWindow;
  last_process_end_ = now;
  const std::string ended =
      fmt::format("[Wexa Engine] The web process of window \"{}\" ended", label_);
  if (showing_error_page_) {
    std::cerr << ended << " while it showed its error page (" << reason << "); it is left so\n";
    return;
  }
  const char* uri = webkit_web_view_get_uri(view_);
  // The page comes back at the program's asking, not at its own.
  program_load_pending_ = true;
  if (again) {
    std::cerr << ended << " again within a minute (" << reason << "); showing an error page\n";
    loading_error_page_ = true;
    const std::string html = fmt::format(kErrorPage, reason);
    // The error page stands at the page's own address, so that reloading it
    // loads the page.
    const char* page = uri && *uri ? uri : page_.c_str();
    webkit_web_view_load_alternate_html(view_, html.c_str(), page, page);
  } else {
    std::cerr << ended << " (" << reason << "); loading its page again\n";
    // A view that never got as far as a page of its own starts over with
    // the one it was made with.
    if (uri && *uri)
      webkit_web_view_reload(view_);
    else
      webkit_web_view_load_uri(view_, page_.c_str());
  }
  app_.page_restarted(label_);
}

void Window::load_started() {
  showing_error_page_ = loading_error_page_;
  loading_error_page_ = false;
}

void Window::load_committed() {
  const char* uri = webkit_web_view_get_uri(view_);
  // A document in place of an earlier one, however it came (a reload, the
  // page's own navigation, a restart after its process ended): what the
  // earlier one opened is no longer its.
  const bool replaced = !committed_url_.empty();
  committed_url_ = uri ? uri : "";
  program_load_pending_ = false;
  refusal_said_ = false;
  if (replaced) app_.page_restarted(label_);
}

void Window::load_finished() {
  program_load_pending_ = false;
}

void Window::eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace ovex::shell
