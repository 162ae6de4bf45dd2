// One copy of the program per profile: the name on the session bus that a
// second start hands over to, and the profile's lock where the bus does not
// reach the copy that runs.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <iostream>

#include "core/private_files.h"
#include "shell/app.h"
#include "shell/signal_route.h"
#include "shell/window.h"

namespace ovex::shell {

namespace {

// Another start of the program on this profile asks this one to show itself.
void on_activate(App& app, GApplication*) {
  std::cout << "[Wexa Engine] A second start handed over to this program; showing its window\n"
            << std::flush;
  if (Window* main = app.find_window("main")) main->focus();
}

}  // namespace

// The name under which the copy of the program that runs on this profile is
// known on the session bus: the identifier and a digest of the profile's
// directory, so that copies on other profiles (a test's, say) stay apart.
std::string App::instance_name() const {
  auto dir = app_data_dir();
  return fmt::format("{}.profile_{}", context_.identity.identifier,
                     profile_digest(dir ? *dir : std::filesystem::path("./data"), 8));
}

// Registers the application on the session bus under the profile's name. When
// a copy already runs there, it is asked to show itself and this start ends.
// The bus does not reach every copy (there may be no bus, or the other copy
// is on another session), so the profile's lock decides then.
Result<bool> App::claim_single_instance() {
  const std::string name = instance_name();
  if (!g_application_id_is_valid(name.c_str()))
    return fail("the application identifier is not a valid application id: " + name);
  application_ = gtk_application_new(name.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  connect_signal<void(GApplication*)>(application_, "activate", weak_from_this(), on_activate);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    std::cerr << "[Wexa Engine] Cannot register on the session bus: "
              << (error ? error->message : "unknown error") << "\n";
    if (error) g_error_free(error);
  } else if (g_application_get_is_remote(G_APPLICATION(application_))) {
    g_application_activate(G_APPLICATION(application_));
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_)))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return false;
  }
  if (auto locked = lock_profile(); !locked) return fail(locked.error());
  return true;
}

// Holds the profile's lock file for as long as the program runs. A profile
// that cannot hold one (a read-only data directory) goes unguarded.
Result<void> App::lock_profile() {
  auto dir = app_data_dir();
  if (!dir) return {};
  // The profile's folder is made here first, and made the user's alone.
  if (!make_private_directory(*dir)) return {};
  int fd = ::open((*dir / "ovex-browser.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    if (!held) return {};
    return fail(fmt::format(
        "Ovex Browser is already running with this profile ({}), and that copy could not be "
        "reached over the session bus to show it",
        dir->string()));
  }
  profile_lock_ = fd;
  return {};
}

}  // namespace ovex::shell
