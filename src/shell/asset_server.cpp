/*
 * Turns a request path into an unpacked front-end file with its media type. serve_asset drives the
 * rest: find_asset picks the entry, brotli_decompress unpacks its body, and content_type_for goes
 * by the key of the entry found, not by the path asked for. No state is kept between calls.
 */
#include "shell/asset_server.h"

#include <brotli/decode.h>

#include <algorithm>

namespace ovex::shell {

namespace {

const Asset* by_key(std::span<const Asset> assets, std::string_view key) {
  for (const auto& asset : assets)
    if (asset.key == key) return &asset;
  return nullptr;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.ends_with(suffix);
}

}  // namespace

const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
  std::string relative(path);
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  if (relative.empty()) relative = "index.html";
  // Keys are matched with exactly one leading slash: "//about" tries "/about", "/about.html", then
  // "/about/index.html".
  const std::string key = "/" + relative;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"})
    if (const Asset* hit = by_key(assets, candidate)) return hit;
  // An unknown path thus gets the main page; the result is null only when that page is missing
  // too.
  return by_key(assets, "/index.html");
}

std::string content_type_for(std::string_view key) {
  struct Type {
    std::string_view suffix, type;
  };
  static constexpr Type types[] = {
      {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},  {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},  {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".woff", "font/woff"}, {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
      {".otf", "font/otf"},   {".txt", "text/plain"},        {".wasm", "application/wasm"},
  };
  // The match is on the end of the key and minds case: "/a.json" does not match ".js", and
  // "/a.PNG" falls through to the default.
  for (const auto& t : types)
    if (ends_with(key, t.suffix)) return std::string(t.type);
  return "application/octet-stream";
}

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed,
                                      std::size_t plain_size) {
  std::string out(plain_size, '\0');
  // Goes in as the room in the buffer and comes out as the bytes written, so a longer stream fails
  // by status and a shorter one by the size comparison.
  std::size_t decoded = plain_size;
  auto status = BrotliDecoderDecompress(compressed.size(), compressed.data(), &decoded,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != plain_size)
    return fail("corrupt embedded asset");
  return out;
}

Result<ServedAsset> serve_asset(std::span<const Asset> assets, std::string_view path) {
  const Asset* asset = find_asset(assets, path);
  if (!asset) return fail("the front end has no main page");
  auto body = brotli_decompress(asset->brotli, asset->plain_size);
  if (!body) return fail(body.error());
  return ServedAsset{std::string(asset->key), content_type_for(asset->key), std::move(*body)};
}

}  // namespace ovex::shell
