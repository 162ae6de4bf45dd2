/*
 * Supplies the default console output, the location of the packaged files and the ready-made
 * responses that wrap a page or an error text. The response builders differ only in status and
 * headers and move the body in.
 */
#include "protocol/response.h"

#include <unistd.h>

#include <iostream>
#include <mutex>

namespace ovex::protocol {

namespace {

// Created on first use and shared by both streams, so a standard output line and an error line
// cannot interleave either.
std::mutex& output_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

Output Output::standard() {
  // One lock keeps the lines of concurrent tasks whole.
  return Output{[](std::string_view text) {
                  std::lock_guard guard(output_mutex());
                  std::cout << text << '\n' << std::flush;
                },
                [](std::string_view text) {
                  std::lock_guard guard(output_mutex());
                  std::cerr << text << '\n' << std::flush;
                }};
}

Result<std::filesystem::path> default_resource_dir() {
  std::error_code error;
  // The link names the real executable: "/opt/x/bin/app" gives "/opt/x/share/ovex-browser".
  // Whether that directory exists is not checked.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("Failed to locate the program: " + error.message());
  return executable.parent_path().parent_path() / "share" / "ovex-browser";
}

Response page_utf8(std::string page) {
  return Response{200, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(page)};
}

Response page_plain(std::string page) {
  return Response{200, {{"Content-Type", "text/html"}}, std::move(page)};
}

// Unlike the other page responses, this one lets scripts of any origin read it.
Response system_page(std::string page) {
  return Response{
      200,
      {{"Content-Type", "text/html; charset=utf-8"}, {"Access-Control-Allow-Origin", "*"}},
      std::move(page)};
}

Response failure(std::string error) {
  return Response{500, {}, std::move(error)};
}

}  // namespace ovex::protocol
