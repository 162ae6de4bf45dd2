#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "zns/zns_settings.h"

namespace ovex::protocol {

// A scheme request as the handlers see it; only the URI is ever read.
struct Request {
  std::string uri;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;

  bool operator==(const Response&) const = default;
};

// Where the handlers' lines go: standard output and standard error by default,
// a capture in tests. Each call is one whole line without its line feed.
struct Output {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;

  static Output standard();
  void line(std::string_view text) const { out(text); }
  void error_line(std::string_view text) const { err(text); }
};

// What the handlers need from the program around them.
struct Environment {
  // The packaged files' directory, or the error when it cannot be named.
  Result<std::filesystem::path> resource_dir = fail("no resource directory");
  // Where internal://builder looks for "main.html" first (and "../main.html");
  // then it looks in resource_dir.
  std::filesystem::path working_dir = ".";
  zns::ZnsSettings zns = zns::default_zns_settings();
  Output output = Output::standard();
};

// The installed program's resource directory: share/ovex-browser beside the
// folder of the executable (build/bin -> build/share/ovex-browser).
Result<std::filesystem::path> default_resource_dir();

// The page responses of the dispatch table.
Response page_utf8(std::string page);
Response page_plain(std::string page);
Response system_page(std::string page);
Response failure(std::string error);

}  // namespace ovex::protocol
