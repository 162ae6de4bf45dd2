/*
 * Finds Chrome and Chromium profiles below a home directory and counts what each one holds.
 * discover_profiles settles the home directory, discover_profiles_in walks the known base
 * directories, and profile_at runs the three counters on each profile found. The counters defined
 * here answer 0 when their source is missing, and also when it cannot be opened, but then with a
 * note in the profile's skipped list. An unreadable database therefore costs one number and not
 * the whole listing.
 */
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <vector>

#include "browser_data/chrome_files.h"
#include "browser_data/chrome_migration.h"
#include "browser_data/text.h"

namespace ovex::browser_data::migration {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kBaseSuffixes = {
    "/.config/google-chrome",
    "/.config/chromium",
    "/.config/google-chrome-beta",
    "/.config/google-chrome-unstable",
};

// The trailing space matters: "Profile 1" matches, "Profiles" does not.
constexpr std::string_view kProfilePrefix = "Profile ";

std::optional<std::string> home_directory() {
  const char* env = std::getenv("HOME");
  if (env != nullptr && *env != '\0') return std::string(env);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with found left null when the user has no entry, so both are tested.
  // pw_dir points into buffer, so its text is copied out before buffer goes away.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

ChromeProfile profile_at(std::string name, std::string path) {
  ChromeProfile profile;
  // The counts come before path is moved from, as they still need it, and their notes gather in
  // one list.
  profile.bookmarks_count = ChromeMigrationManager::count_bookmarks(path, &profile.skipped);
  profile.passwords_count = ChromeMigrationManager::count_passwords(path, &profile.skipped);
  profile.extensions_count = ChromeMigrationManager::count_extensions(path, &profile.skipped);
  profile.name = std::move(name);
  profile.path = std::move(path);
  return profile;
}

// The text with the file's name in front, unless it already starts with it.
std::string naming(const fs::path& file, const std::string& text) {
  return text.starts_with(file.string()) ? text : file.string() + ": " + text;
}

}  // namespace

std::vector<ChromeProfile> ChromeMigrationManager::discover_profiles() {
  return discover_profiles_in(home_directory());
}

std::vector<ChromeProfile> ChromeMigrationManager::discover_profiles_in(
    const std::optional<std::string>& home) {
  std::vector<ChromeProfile> profiles;
  if (!home || home->empty()) return profiles;
  std::string home_text = lossy_utf8(*home);
  for (std::string_view suffix : kBaseSuffixes) {
    fs::path base(home_text + std::string(suffix));
    if (!exists_following_links(base)) continue;
    fs::path default_path = base / "Default";
    if (exists_following_links(default_path)) {
      profiles.push_back(profile_at("Default", lossy_utf8(default_path.native())));
    }
    std::error_code ec;
    fs::directory_iterator it(base, ec);
    // A base directory that cannot be listed still keeps the Default profile added above.
    if (ec) continue;
    // Listing order is kept as the file system gives it; an entry that cannot be
    // read ends the listing of this base directory, as nothing later can be reached.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = lossy_utf8(it->path().filename().native());
      // "Default" lacks the prefix, so meeting it again in the listing does not add it twice.
      if (!name.starts_with(kProfilePrefix)) continue;
      profiles.push_back(profile_at(name, lossy_utf8(it->path().native())));
    }
  }
  return profiles;
}

std::uint32_t ChromeMigrationManager::count_passwords(const std::string& profile_path,
                                                      Skipped* skipped) {
  fs::path source = fs::path(profile_path) / "Login Data";
  if (!exists_following_links(source)) return 0;
  auto copy = CopiedDatabase::open(source, "ovex_pwd_count_temp.db");
  if (!copy) {
    note(skipped, naming(source, copy.error().text));
    return 0;
  }
  // Called on the spot, so that every failure after opening comes out as one result and is noted
  // in one place.
  auto counted = [&]() -> Result<std::uint32_t> {
    if (auto table = copy->require_table("logins"); !table) return fail(table.error());
    // Counts every row, whereas extract_passwords lists only rows whose password is a blob: with 5
    // rows, 2 of them not blobs, this gives 5 and the list holds at most 3.
    auto stmt = copy->db.prepare("SELECT COUNT(*) FROM logins");
    if (!stmt) return fail(copy->failure_text(stmt.error()));
    auto row = stmt->step();
    if (!row) return fail(copy->failure_text(row.error()));
    if (!*row) return 0;
    return stmt->column_uint32(0);
  }();
  if (counted) return *counted;
  note(skipped, naming(source, counted.error()));
  return 0;
}

std::uint32_t ChromeMigrationManager::count_extensions(const std::string& profile_path,
                                                       Skipped* skipped) {
  fs::path dir = fs::path(profile_path) / "Extensions";
  if (!exists_following_links(dir)) return 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    note(skipped, dir.string() + ": " + ec.message());
    return 0;
  }
  std::uint32_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_error;
    // kind_error is kept apart from ec, which steers the loop. An entry whose kind cannot be read
    // is not counted; a link to a directory is.
    if (fs::is_directory(it->path(), kind_error)) ++count;
  }
  return count;
}

}  // namespace ovex::browser_data::migration
