#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/json.h"
#include "ipc/app_handle.h"
#include "shell/packaged_context_types.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace ovex::shell {

class App;

// A top-level window with one web view. Every method runs on the GTK thread.
class Window : public ipc::CallingWindow {
 public:
  Window(App& app, const WindowConfig& config, WebKitWebView* view, GtkWidget* gtk_window);
  ~Window() override;

  // ipc::CallingWindow
  std::string label() const override { return label_; }
  void close() override;
  bool is_maximized() const override;
  void maximize() override;
  void unmaximize() override;
  void minimize() override;

  void show();
  // Shows the window and leaves the keyboard where it is: a window the page
  // brings back into view is not one the user asked to type into.
  void show_without_focus();
  void hide();
  void focus();
  void set_position(int x, int y);
  // Where the window was last asked to stand, if it was.
  std::optional<std::pair<int, int>> requested_position() const { return position_; }
  void set_size(int width, int height);
  void start_dragging();
  void set_title(const std::string& title);
  bool is_visible() const;

  void navigate(const std::string& url);
  std::string url() const;
  // The address of the page whose document the view shows: that of its last
  // committed main-frame load, empty before the first. While a load is under
  // way, url() is already the address being loaded.
  const std::string& committed_url() const { return committed_url_; }
  // A load that the program asked for (navigate, or one it let a page of its
  // own start in this window) has not committed yet.
  bool program_load_pending() const { return program_load_pending_; }
  // The address of that load, for telling it from one the page starts
  // meanwhile.
  const std::string& program_load_url() const { return program_load_url_; }
  void expect_program_load(std::string url) {
    program_load_pending_ = true;
    program_load_url_ = std::move(url);
  }
  void eval(const std::string& script);
  // Whether a navigation the program refused this page is yet to be said:
  // one line for each page, however often it tries.
  bool first_refusal() { return !std::exchange(refusal_said_, true); }

  // The page's web process ended, for `reason` (in words): the page is
  // loaded again, or, when the last end was less than a minute ago, a plain
  // error page with a Reload button is shown instead, so that a page that
  // keeps ending its process does not load forever.
  void web_process_ended(const std::string& reason);
  // A load has begun in the view, committed its document, or ended.
  void load_started();
  void load_committed();
  void load_finished();

  // How often the user has pressed a mouse button or a key in the view.
  std::uint64_t user_inputs() const { return user_inputs_; }
  void user_input() { ++user_inputs_; }

  // Event names this window's page listens to.
  std::set<std::string>& listened_events() { return listened_; }

  GtkWidget* gtk_window() const { return gtk_window_; }
  WebKitWebView* web_view() const { return view_; }

 private:
  App& app_;
  std::string label_;
  WebKitWebView* view_;
  GtkWidget* gtk_window_;
  std::set<std::string> listened_;
  std::string committed_url_;
  bool program_load_pending_ = false;
  std::string program_load_url_;
  bool refusal_said_ = false;
  std::uint64_t user_inputs_ = 0;
  // Where the window was last asked to stand: a hidden window shown again
  // goes there, not where it stood when it was hidden.
  std::optional<std::pair<int, int>> position_;

 public:
  // The window manager's frame around the content area, in pixels.
  struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const FrameExtents&) const = default;
  };
  // Measures the frame once the window manager has framed the window.
  void frame_changed();

 private:
  void apply_size();

  // With the size holding the frame: the size last asked for, and the frame
  // as last measured.
  bool size_includes_frame_;
  std::pair<int, int> size_;
  FrameExtents frame_;
  // The page the window was made with.
  std::string page_;
  std::optional<std::chrono::steady_clock::time_point> last_process_end_;
  bool loading_error_page_ = false;
  bool showing_error_page_ = false;
};

}  // namespace ovex::shell
