// Feeds arbitrary bytes to the Chrome profile readers as one of a profile's
// files, then runs the full import and the counts over that profile, the way
// the import commands do. The first input byte picks the file:
//   0 Bookmarks   1 History   2 Login Data   3 an extension's manifest.json
//   4 Sessions/Session_<n>   5 Current Tabs   6 the text of a password CSV
// Files live in a private directory made once; the database copies go to a
// private temporary directory, so nothing outside them is touched.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "browser_data/chrome_import.h"
#include "browser_data/chrome_migration.h"

namespace fs = std::filesystem;
using namespace ovex::browser_data::migration;

namespace {

struct Scratch {
  fs::path root;
  fs::path profile;

  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "ovex_chrome_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    profile = root / "Default";
    fs::create_directories(root / "tmp");
    // The readers copy SQLite files into the system temporary directory.
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const fs::path kFiles[] = {"Bookmarks",
                           "History",
                           "Login Data",
                           "Extensions/abcdefghijklmnop/1.0/manifest.json",
                           "Sessions/Session_13441812756960602",
                           "Current Tabs"};

void write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  if (size == 0) return 0;
  const std::uint8_t kind = data[0] % 7;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (kind == 6) {
    import_passwords_csv(bytes);
    return 0;
  }
  std::error_code ec;
  fs::remove_all(scratch.profile, ec);
  write(scratch.profile / kFiles[kind], bytes);
  const std::string profile = scratch.profile.string();
  (void)import_chrome_full(profile);
  (void)migrate_chrome_data(profile);
  (void)ChromeMigrationManager::count_bookmarks(profile);
  (void)ChromeMigrationManager::count_passwords(profile);
  (void)ChromeMigrationManager::count_extensions(profile);
  // No reader may leave a copy behind, whatever the file held.
  if (!fs::is_empty(scratch.root / "tmp")) std::abort();
  return 0;
}
