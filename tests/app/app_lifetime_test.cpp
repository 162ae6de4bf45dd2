// An application object that goes away takes its windows with it: their
// signal handlers point back at it, so a window left behind would call into
// freed memory as soon as its page posted a message or the window closed.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>

#include "app/browser_packaged_context.h"
#include "shell/app.h"
#include "shell/window.h"
#include "support/eventually.h"

namespace {

using namespace ovex;

// The setup hook notes the main window in `window` (cleared when the window
// goes) and answers `outcome`.
void watch_main_window(shell::App& app, GtkWidget*& window, Result<void> outcome) {
  app.set_setup_hook([&window, outcome](shell::App& a) -> Result<void> {
    window = a.find_window("main")->gtk_window();
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
    return outcome;
  });
}

TEST(AppLifetime, WindowsDoNotOutliveTheirApplication) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";

  auto app = std::make_shared<shell::App>(shell::AppOptions{});
  GtkWidget* main_window = nullptr;
  watch_main_window(*app, main_window, {});
  // Once the page is up and posts its first command, the loop ends with the
  // window still open; the command itself goes unanswered as unknown.
  app->set_command_handler([self = app.get()](ipc::Request) {
    self->quit();
    return false;
  });
  // A page that never posts ends the loop at the deadline instead.
  struct Deadline {
    shell::App* app;
    bool passed = false;
  } deadline{app.get()};
  const guint timer = g_timeout_add_seconds(
      static_cast<guint>(ovex::test::kDeadline.count()),
      [](gpointer data) -> gboolean {
        auto* d = static_cast<Deadline*>(data);
        d->passed = true;
        d->app->quit();
        return G_SOURCE_REMOVE;
      },
      &deadline);
  auto ran = app->run(ovex::app::build_packaged_context());
  if (!deadline.passed) g_source_remove(timer);
  ASSERT_FALSE(deadline.passed) << "timed out waiting for the page's first command";
  ASSERT_TRUE(ran) << ran.error();
  // The program ends its windows, and waits for WebKit's processes, on its
  // way out of the loop.
  EXPECT_EQ(main_window, nullptr) << "the window went when the loop ended";

  app.reset();
  // Whatever the page had in flight is delivered now and finds nobody.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
}

TEST(AppLifetime, WindowsOfARunThatCouldNotStartGoWithTheirApplication) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";

  auto app = std::make_shared<shell::App>(shell::AppOptions{});
  GtkWidget* main_window = nullptr;
  watch_main_window(*app, main_window, fail("the setup could not run"));
  auto ran = app->run(ovex::app::build_packaged_context());
  ASSERT_FALSE(ran);
  ASSERT_NE(main_window, nullptr) << "the window is still open when the run gives up";

  app.reset();
  EXPECT_EQ(main_window, nullptr) << "the window went with its application";
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace
