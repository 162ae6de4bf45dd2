#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace ovex::web {

// One file of the bundled front end, as the build packed it into the program.
struct EmbeddedAsset {
  // The file's path below the build directory with a leading "/", e.g. "/index.html".
  std::string_view key;
  // The file's bytes, Brotli-compressed.
  std::span<const unsigned char> brotli;
  // The length of the file before compression.
  std::size_t plain_size;
};

// Every embedded file, sorted by key in byte order; always holds "/index.html".
std::span<const EmbeddedAsset> embedded_assets();

// The script the shell injects into the application's pages at document start
// (the global `window.__OVEX__` API), as plain text.
std::string_view global_api_script();

}  // namespace ovex::web
