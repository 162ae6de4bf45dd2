#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/packaged_context_types.h"

namespace ovex::shell {

struct ServedAsset {
  std::string key;
  std::string content_type;
  std::string body;
};

// Finds the front-end file for a request path: the path itself, then with
// ".html", then with "/index.html", and the main page when nothing matches.
const Asset* find_asset(std::span<const Asset> assets, std::string_view path);

Result<ServedAsset> serve_asset(std::span<const Asset> assets, std::string_view path);

std::string content_type_for(std::string_view key);

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed,
                                      std::size_t plain_size);

}  // namespace ovex::shell
