#include "protocol/static_pages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <utility>

#include "core/bounded_file.h"
#include "protocol/embedded_pages.h"
#include "protocol/request_parts.h"

namespace ovex::protocol {

namespace e = embedded;

std::string generate_zapp_404() {
  return std::string(e::zapp_404);
}
std::string generate_ovex_portal() {
  return std::string(e::ovex_portal);
}
std::string generate_zapp_store() {
  return std::string(e::zapp_store);
}
std::string generate_zapp_builder() {
  return std::string(e::zapp_builder);
}
std::string generate_zmail_portal() {
  return std::string(e::zmail_portal);
}
std::string generate_zdomain_welcome() {
  return std::string(e::zdomain_welcome);
}
std::string generate_zdomain_404() {
  return std::string(e::zdomain_404);
}
std::string generate_oxmir_dashboard() {
  return std::string(e::oxmir_dashboard);
}
std::string generate_oxmir_p2p() {
  return std::string(e::oxmir_p2p);
}
std::string generate_oxmir_auth() {
  return std::string(e::oxmir_auth);
}
std::string generate_oxmir_chat() {
  return std::string(e::oxmir_chat);
}
std::string generate_oxmir_cache() {
  return std::string(e::oxmir_cache);
}
std::string generate_oxmir_models() {
  return std::string(e::oxmir_models);
}
std::string generate_oxmir_genetic() {
  return std::string(e::oxmir_genetic);
}
std::string generate_oxmir_flow_builder() {
  return std::string(e::oxmir_flow_builder);
}
std::string generate_oxmir_patterns() {
  return std::string(e::oxmir_patterns);
}
std::string generate_oxmir_settings() {
  return std::string(e::oxmir_settings);
}
std::string generate_plinkor_404() {
  return std::string(e::plinkor_404);
}
std::string generate_plinkor_fallback() {
  return std::string(e::plinkor_fallback);
}
std::string generate_lattice_404() {
  return std::string(e::lattice_404);
}
std::string generate_lattice_tunnels() {
  return std::string(e::lattice_tunnels);
}
std::string generate_lattice_security() {
  return std::string(e::lattice_security);
}

std::string generate_lattice_connect(std::string_view target) {
  std::string page(e::lattice_connect);
  static constexpr std::string_view kMarker = "{{TARGET}}";
  page.replace(page.find(kMarker), kMarker.size(), escape_html(target));
  return page;
}

std::string handle_zapp_protocol(std::string_view path) {
  auto key = route_key(path);
  if (key.empty() || key == "portal") return generate_ovex_portal();
  if (key == "store") return generate_zapp_store();
  if (key == "builder") return generate_zapp_builder();
  return generate_zapp_404();
}

Result<std::string> handle_oxmir_protocol(std::string_view path, const Output& output) {
  auto key = route_key(path);
  output.line("[Protocol Handler] oxmir:// called with path: " + std::string(key));
  if (key.empty() || key == "dashboard") return generate_oxmir_dashboard();
  if (key == "p2p") return generate_oxmir_p2p();
  if (key == "chat") return generate_oxmir_chat();
  if (key == "auth") return generate_oxmir_auth();
  if (key == "cache") return generate_oxmir_cache();
  if (key == "models") return generate_oxmir_models();
  if (key == "genetic") return generate_oxmir_genetic();
  if (key == "builder") return generate_oxmir_flow_builder();
  if (key == "patterns") return generate_oxmir_patterns();
  if (key == "settings") return generate_oxmir_settings();
  return fail("Oxmir path not found: " + std::string(key));
}

std::string handle_vdxlin_protocol(std::string_view path) {
  auto key = route_key(path);
  if (key == "qt") return std::string(e::vdxlin_qt);
  if (key == "gtk") return std::string(e::vdxlin_gtk);
  if (key == "apps") return std::string(e::vdxlin_apps);
  if (key == "system") return std::string(e::vdxlin_system);
  if (key == "packages") return std::string(e::vdxlin_packages);
  if (key == "terminal") return std::string(e::vdxlin_terminal);
  return std::string(e::vdxlin_home);
}

std::string handle_vdxpress_protocol(std::string_view path) {
  auto key = route_key(path);
  if (key == "api") return std::string(e::vdxpress_api);
  if (key == "php") return std::string(e::vdxpress_php);
  if (key == "posts") return std::string(e::vdxpress_posts);
  if (key == "media") return std::string(e::vdxpress_media);
  if (key == "themes") return std::string(e::vdxpress_themes);
  if (key == "plugins") return std::string(e::vdxpress_plugins);
  return std::string(e::vdxpress_home);
}

std::string handle_nimbrel_protocol(std::string_view path) {
  auto key = route_key(path);
  if (key == "voice") return std::string(e::nimbrel_voice);
  if (key == "history") return std::string(e::nimbrel_history);
  if (key == "settings") return std::string(e::nimbrel_settings);
  return std::string(e::nimbrel_chat);
}

Result<std::string> read_file_bytes(const std::filesystem::path& file) {
  std::error_code error;
  if (std::filesystem::is_directory(file, error)) return fail("Is a directory (os error 21)");
  // These files are read on the thread that delivers the request, which for
  // the in-place schemes is the one that runs every window, and any page may
  // ask for them. A device or a FIFO planted under a read name would grow the
  // program without end or stop every window, so only a regular file is read,
  // and only up to a bound far above any page or asset the program ships.
  auto text = read_bounded_file(file, kMaxServedFileBytes);
  if (text) return std::move(*text);
  const FileError& failure = text.error();
  if (failure.kind == FileError::Kind::Missing || failure.kind == FileError::Kind::Io)
    return fail(os_error_text(failure.error) + " (os error " + std::to_string(failure.error) + ")");
  return fail(describe(failure, "a built-in page"));
}

Result<std::string> read_utf8_file(const std::filesystem::path& file) {
  auto text = read_file_bytes(file);
  if (text && !is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  return text;
}

namespace {

// The builder page runs as one of the program's own pages, with all of their
// commands, and the working folder or its parent may be one that other users
// write to as well (/tmp, say): a main.html there is taken only when it
// belongs to this user (or to the system) and nobody else may write it. Its
// text is read from the very file that was checked. None for a file that is
// not taken, which is said on standard error.
std::optional<Result<std::string>> read_builder_page(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return read_utf8_file(file);
  struct stat info {};
  const bool checked = ::fstat(fd, &info) == 0;
  const char* why = nullptr;
  if (checked && S_ISREG(info.st_mode)) {
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
      why = "it belongs to another user";
    else if (info.st_mode & S_IWOTH)
      why = "other users may write it";
  }
  if (why) {
    ::close(fd);
    std::cerr << "[Internal] " << file.string() << " is not used as the builder page: " << why
              << "\n";
    return std::nullopt;
  }
  auto text =
      checked ? read_utf8_file("/proc/self/fd/" + std::to_string(fd)) : read_utf8_file(file);
  ::close(fd);
  return text;
}

}  // namespace

Result<std::string> handle_internal_protocol(std::string_view path,
                                             const std::filesystem::path& working_dir,
                                             const std::filesystem::path& installed_dir) {
  auto key = route_key(path);
  if (key != "builder") return fail("Internal path not found: " + std::string(key));
  // The copy of the folder the program runs in, then of its parent (a
  // checkout), then the one installed with the program: started from a
  // desktop, the program runs in the user's home, where there is none.
  const std::pair<std::filesystem::path, const char*> places[] = {
      {working_dir / "main.html", "<h1>Error reading internal builder</h1>"},
      {working_dir / ".." / "main.html", "<h1>Error reading internal builder (dev)</h1>"},
      {installed_dir.empty() ? std::filesystem::path() : installed_dir / "main.html",
       "<h1>Error reading internal builder</h1>"},
  };
  for (const auto& [file, unreadable] : places) {
    std::error_code error;
    if (file.empty() || !std::filesystem::exists(file, error)) continue;
    auto text = read_builder_page(file);
    if (!text) continue;
    return *text ? **text : std::string(unreadable);
  }
  return std::string("<h1>Builder Internal Error</h1><p>main.html not found in system scope.</p>");
}

}  // namespace ovex::protocol
