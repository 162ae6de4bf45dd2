#pragma once

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "plinkor/app_state.h"
#include "protocol/response.h"

namespace ovex::protocol {

// The media type of a file name by its extension (case-sensitive); HTML and
// anything unknown are "application/octet-stream".
std::string_view asset_media_type(const std::filesystem::path& file);

// The file under the resource directory for a relative path, or none when the
// path has a ".." segment or resolves (through links) outside the directory.
std::optional<std::filesystem::path> resolve_resource(const Result<std::filesystem::path>& root,
                                                      std::string_view relative);

// plinkor-asset://: the file for the request path with its media type, or 404.
Response plinkor_asset_response(const Request& request, const Environment& environment);

// The community app's entry page from the resource directory, or the loading page.
std::string get_plinkor_index(const Environment& environment);

boost::asio::awaitable<std::string> handle_plinkor_protocol(
    std::string path, std::shared_ptr<const Environment> environment,
    std::shared_ptr<plinkor::AppState> state);

}  // namespace ovex::protocol
