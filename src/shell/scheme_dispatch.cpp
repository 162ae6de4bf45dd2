// The custom schemes: their registration with each web context, the check
// that keeps a scheme of the program's own pages to those pages, the
// application's origin and page addresses, and its packaged assets.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <iostream>

#include "ipc/router.h"
#include "shell/app.h"
#include "shell/app_internal.h"
#include "shell/asset_server.h"
#include "shell/scheme_state.h"
#include "shell/window.h"

namespace ovex::shell {

namespace {

std::string uri_scheme(const std::string& uri) {
  const char* scheme = g_uri_peek_scheme(uri.c_str());
  return scheme ? scheme : "";
}

struct SchemeBinding {
  App* app;
  SchemeHandler* handler;
  std::string scheme;
};

// The origins a request's headers name as the one asking: a page can leave
// them out, but one that names itself is believed.
std::vector<std::string> origins_named_by(WebKitURISchemeRequest* request) {
  std::vector<std::string> named;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return named;
  for (const char* name : {"Origin", "Referer"}) {
    if (const char* value = soup_message_headers_get_one(headers, name)) named.emplace_back(value);
  }
  return named;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* binding = static_cast<SchemeBinding*>(data);
  SchemeRequest out;
  out.uri = webkit_uri_scheme_request_get_uri(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  SchemeResponder responder(std::make_shared<SchemeResponder::State>(request));
  // Refused before anything else is done for it, so that a page that asks
  // without end costs the program no more than the answer.
  if (binding->app->is_own_pages_scheme(binding->scheme) &&
      !binding->app->is_own_page_request(view, out.uri, origins_named_by(request))) {
    responder.respond({403,
                       {{"Content-Type", "text/plain; charset=utf-8"}},
                       binding->scheme + ":// answers only the program's own pages"});
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method ? method : "GET";
  if (view) {
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "ovex-label"));
    if (label) out.webview_label = label;
  }
  // As with messages, an exception must not leave the GLib callback; the page
  // gets the failure as its answer, unless the handler gave one first.
  try {
    (*binding->handler)(std::move(out), responder);
  } catch (...) {
    const std::string cause = ipc::exception_cause(std::current_exception());
    std::cerr << "[Protocol] a scheme handler failed: " << cause << "\n";
    responder.respond(
        {500, {{"Content-Type", "text/plain; charset=utf-8"}}, "scheme handler failed: " + cause});
  }
}

}  // namespace

void App::register_scheme(std::string name, SchemeHandler handler, SchemeCallers callers) {
  if (schemes_.contains(name)) return;
  if (callers == SchemeCallers::OwnPages) own_pages_schemes_.insert(name);
  scheme_order_.push_back(name);
  schemes_.emplace(std::move(name), std::move(handler));
}

bool App::is_application_origin(const std::string& uri) const {
  const std::string scheme = uri_scheme(uri);
  if (scheme.empty()) return false;
  if (scheme == kAppScheme) return true;
  return schemes_.contains(scheme);
}

bool App::is_own_pages_scheme(const std::string& scheme) const {
  return own_pages_schemes_.contains(scheme);
}

bool App::is_own_page_request(WebKitWebView* view, const std::string& uri,
                              const std::vector<std::string>& named_origins) const {
  const char* label =
      view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), "ovex-label")) : nullptr;
  Window* window = label ? find_window(label) : nullptr;
  if (!window || window->web_view() != view) return false;
  for (const auto& origin : named_origins) {
    if (!is_application_origin(origin)) return false;
  }
  if (is_application_origin(window->committed_url())) return true;
  // Before the view has a page of the program's, only the load that the
  // program itself asked for is the program's.
  return window->program_load_pending() && uri == window->url();
}

std::string App::page_url(const std::string& path) const {
  if (g_uri_peek_scheme(path.c_str())) return path;
  std::string relative = path;
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  return fmt::format("{}://{}/{}", kAppScheme, kAppHost, relative);
}

void App::serve_app_asset(SchemeRequest request, SchemeResponder responder) {
  GUri* uri = g_uri_parse(request.uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  std::string path = uri ? g_uri_get_path(uri) : "";
  if (uri) g_uri_unref(uri);
  auto asset = serve_asset(context_.assets, path);
  if (!asset) {
    responder.respond({500, {{"Content-Type", "text/plain"}}, asset.error()});
    return;
  }
  responder.respond({200,
                     {{"Content-Type", asset->content_type},
                      {"Content-Security-Policy", context_.content_security_policy}},
                     std::move(asset->body)});
}

void App::register_schemes_with_webkit() {
  app_assets_ = [this](SchemeRequest request, SchemeResponder responder) {
    serve_app_asset(std::move(request), std::move(responder));
  };
  register_schemes_on(web_context_);
}

void App::register_schemes_on(WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  auto bind = [&](const std::string& name, SchemeHandler* handler) {
    auto* binding = new SchemeBinding{this, handler, name};
    webkit_web_context_register_uri_scheme(
        context, name.c_str(), on_scheme_request, binding,
        [](gpointer data) { delete static_cast<SchemeBinding*>(data); });
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  };
  bind(kAppScheme, &app_assets_);
  for (const auto& name : scheme_order_) bind(name, &schemes_.at(name));
}

}  // namespace ovex::shell
