#pragma once
// Serves the program's packaged front-end files on a custom scheme of a bare
// WebKitGTK context, so reference windows show the same files as the program.
#include <webkit2/webkit2.h>

#include "shell/asset_server.h"
#include "shell/packaged_context_types.h"

namespace ovex::bench {

// A WebKit scheme callback; `data` is the PackagedContext to serve from.
inline void serve_packaged_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* context = static_cast<ovex::shell::PackagedContext*>(data);
  auto asset =
      ovex::shell::serve_asset(context->assets, webkit_uri_scheme_request_get_path(request));
  GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body.size()));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace ovex::bench
