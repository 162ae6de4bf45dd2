/*
 * Turns a handler's answer into a WebKit reply exactly once and on the GTK thread, whichever
 * thread answered. The atomic flag in the shared state picks the first answer. The reply itself is
 * built in a callback posted to the main thread, after error text without a content type has
 * become a small page. When the last holder of the state lets go, the request reference is given
 * back there too.
 */
#include "shell/scheme.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <atomic>

#include "core/text.h"

#include "shell/main_thread.h"
#include "shell/scheme_state.h"

namespace ovex::shell {

namespace {

// Header names are matched without regard to case, so "content-type" counts as well.
bool has_content_type(const SchemeResponse& response) {
  for (const auto& [name, value] : response.headers)
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) return true;
  return false;
}

void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
  response = readable(std::move(response));
  // The bytes are a copy of the body, so WebKit can go on reading the stream after the response is
  // gone.
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(reply, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

SchemeResponse readable(SchemeResponse response) {
  if (response.status < 400 || has_content_type(response)) return response;
  // Doubled braces are literal ones to the formatter. A 500 with the body "no response" and no
  // headers gets the title "Error 500" and that text in the pre element.
  response.body = fmt::format(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Error {0}</title>"
      "<style>body{{font-family:system-ui,sans-serif;margin:2em;color:#222;background:#fff}}"
      "pre{{white-space:pre-wrap;overflow-wrap:anywhere;font:inherit}}</style></head>"
      "<body><h1>This page could not be shown</h1><p>Error {0}</p><pre>{1}</pre></body></html>",
      response.status, escape_html(response.body));
  response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  return response;
}

SchemeResponder::State::State(void* request) : request(request) {
  g_object_ref(static_cast<WebKitURISchemeRequest*>(request));
}

SchemeResponder::State::~State() {
  auto* webkit_request = static_cast<WebKitURISchemeRequest*>(request);
  bool answered = responded.exchange(true);
  // A handler that forgot to answer must not leave the page waiting forever.
  post_to_main([webkit_request, answered] {
    if (!answered) finish(webkit_request, SchemeResponse{500, {}, "no response"});
    g_object_unref(webkit_request);
  });
}

void SchemeResponder::respond(SchemeResponse response) const {
  // The exchange returns the old value, so of two threads answering at once just one goes on.
  if (state_->responded.exchange(true)) return;
  // The copy keeps the state, and with it the request, alive until the posted callback has run.
  auto state = state_;
  post_to_main([state, response = std::move(response)]() mutable {
    finish(static_cast<WebKitURISchemeRequest*>(state->request), std::move(response));
  });
}

}  // namespace ovex::shell
