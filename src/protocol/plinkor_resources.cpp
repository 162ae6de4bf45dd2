/*
 * Finds the community app's files under the resource directory and turns them into responses.
 * Asset requests and the entry page each walk a list of candidate paths in order through the same
 * lookup, which refuses paths that lead outside the directory, and the first file that can be read
 * wins. An asset found nowhere becomes a 404, while a missing entry page becomes a built-in page.
 * The route handler consults the shared state only to choose the page for an unknown route.
 */
#include "protocol/plinkor_resources.h"

#include <array>
#include <utility>

#include "protocol/request_parts.h"
#include "protocol/static_pages.h"

namespace ovex::protocol {

namespace {

// Compares whole segments, so "a/../b" and "a/.." match but "a..b" does not. The loop bound
// includes path.size(), where substr still validly gives an empty last segment.
bool has_dot_dot_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Compares component by component rather than as text, so "/data/app2" is not taken to be inside
// "/data/app". Both paths must already be canonical.
bool is_inside(const std::filesystem::path& root, const std::filesystem::path& file) {
  auto r = root.begin();
  auto f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (f == file.end() || *r != *f) return false;
  }
  return true;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kMediaTypes{{
    {"js", "application/javascript"},
    {"css", "text/css"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"json", "application/json"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};

}  // namespace

// Only the last dot counts: "app.min.js" gives "js". A name whose only dot comes first, such as
// ".css", has no extension here.
std::string_view asset_media_type(const std::filesystem::path& file) {
  std::string name = file.filename().string();
  auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    std::string_view extension = std::string_view(name).substr(dot + 1);
    for (const auto& [known, type] : kMediaTypes) {
      if (extension == known) return type;
    }
  }
  return "application/octet-stream";
}

// Success does not mean that the file exists, since weakly_canonical accepts a missing tail;
// callers must still handle a failed read.
std::optional<std::filesystem::path> resolve_resource(const Result<std::filesystem::path>& root,
                                                      std::string_view relative) {
  if (!root || has_dot_dot_segment(relative)) return std::nullopt;
  std::error_code error;
  auto base = std::filesystem::weakly_canonical(*root, error);
  if (error) return std::nullopt;
  // An absolute right-hand path would replace the root in this join, which the containment test
  // below then catches.
  auto joined = *root / std::filesystem::path(relative);
  auto resolved = std::filesystem::weakly_canonical(joined, error);
  if (error || !is_inside(base, resolved)) return std::nullopt;
  // The unresolved path is returned, so the media type follows the requested name and not the name
  // of a link's target.
  return joined;
}

Response plinkor_asset_response(const Request& request, const Environment& environment) {
  const auto& out = environment.output;
  // The key is a view into the temporary path, so it is copied into a string before that temporary
  // dies.
  std::string asset(route_key(extract_path(request.uri)));
  out.line("[Asset Protocol] ========================================");
  out.line("[Asset Protocol] plinkor-asset:// requested: " + asset);
  out.line("[Asset Protocol] Full URI: " + request.uri);

  if (!has_dot_dot_segment(asset)) {
    for (const auto& prefix : {"plinkor/", "_up_/src/plinkor/", ""}) {
      auto file = resolve_resource(environment.resource_dir, prefix + asset);
      if (!file) continue;
      auto bytes = read_file_bytes(*file);
      // A directory fails to read as well, so an empty asset name moves on through the prefixes
      // and ends in the 404.
      if (!bytes) continue;
      return Response{200,
                      {{"Content-Type", std::string(asset_media_type(*file))},
                       {"Access-Control-Allow-Origin", "*"}},
                      std::move(*bytes)};
    }
  }
  out.error_line("[Asset Protocol] ❌ Asset not found in resources: " + asset);
  return Response{404, {}, "Asset not found in resources: " + asset};
}

std::string get_plinkor_index(const Environment& environment) {
  for (const char* candidate :
       {"plinkor/index.html", "_up_/src/plinkor/index.html", "index.html"}) {
    auto file = resolve_resource(environment.resource_dir, candidate);
    if (!file) continue;
    std::error_code error;
    // A missing candidate is skipped silently; one that exists but cannot be read is logged before
    // the next is tried.
    if (!std::filesystem::exists(*file, error)) continue;
    auto text = read_utf8_file(*file);
    if (text) return std::move(*text);
    environment.output.error_line("Failed to read Plinkor resource at \"" + file->string() +
                                  "\": " + text.error());
  }
  environment.output.error_line("Failed to find Plinkor index in resources");
  return generate_plinkor_fallback();
}

boost::asio::awaitable<std::string> handle_plinkor_protocol(
    std::string path, std::shared_ptr<const Environment> environment,
    std::shared_ptr<plinkor::AppState> state) {
  auto key = route_key(path);
  bool has_db = false;
  {
    // The inner block ends the life of db before any page file is read; only the flag outlives it.
    auto db = co_await state->db.read();
    has_db = static_cast<bool>(*db);
  }
  if (key.empty() || key == "feed" || key == "post" || key == "create" || key == "profile" ||
      key == "community") {
    co_return get_plinkor_index(*environment);
  }
  co_return has_db ? generate_plinkor_404() : generate_plinkor_fallback();
}

}  // namespace ovex::protocol
