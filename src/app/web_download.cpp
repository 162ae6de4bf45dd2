#include "app/web_download.h"

#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/download.h"
#include "app/download_command.h"
#include "app/download_gate.h"
#include "core/uuid.h"
#include "shell/app.h"
#include "shell/signal_route.h"
#include "shell/window.h"

namespace ovex::app {

namespace {

// One download WebKit runs, followed from its start to its end.
struct WebDownload {
  std::weak_ptr<shell::App> app;
  std::shared_ptr<DownloadGate> gate;
  std::string id = Uuid::new_v4().to_string();
  std::string url;
  std::string filename;
  std::optional<PartialFile> file;
  std::uint64_t declared = 0;
  std::uint64_t written = 0;
  ProgressPace pace;
  bool announced = false;
  bool ended = false;

  void send(double progress, std::string status, std::uint64_t total) {
    auto shell = app.lock();
    if (!shell) return;
    DownloadProgress p{id, filename, progress, std::move(status), total, url};
    name_stored_file(p, file);
    shell->emit(kDownloadEvent, to_json(p));
  }

  // The first event, sent once; a download that fails before WebKit asks
  // where to put it still starts with it.
  void announce() {
    if (announced) return;
    announced = true;
    send(0, "Securing Channel", 0);
  }

  // The last event. The partial file goes unless the download completed.
  void end(double progress, std::string status, std::uint64_t total) {
    finish();
    if (file) file->discard();
    announce();
    send(progress, std::move(status), total);
  }

  // Gives the download's place among those running back, once.
  void finish() {
    if (!ended) gate->finished();
    ended = true;
  }

  ~WebDownload() { finish(); }
};

// The name a download gets before WebKit suggests one: the last part of its
// address's path.
std::string name_from_url(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  std::string name = uri ? download_file_name(g_uri_get_path(uri)) : "";
  if (uri) g_uri_unref(uri);
  return name.empty() ? "download" : name;
}

gboolean on_decide_destination(WebDownload& d, WebKitDownload* download, gchar* suggested) {
  if (suggested && *suggested) d.filename = suggested;
  std::string name = download_file_name(d.filename);
  if (name.empty()) name = name_from_url(d.url);
  auto made = PartialFile::create(user_download_dir(), name);
  if (!made) {
    d.end(0, "io_error: " + made.error(), 0);
    webkit_download_cancel(download);
    return TRUE;
  }
  d.file.emplace(std::move(*made));
  // WebKit writes the partial file this download holds; it is ours to replace.
  d.file->close_fd();
  char* uri = g_filename_to_uri(d.file->part_path().c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  if (WebKitURIResponse* response = webkit_download_get_response(download))
    d.declared = webkit_uri_response_get_content_length(response);
  d.announce();
  return TRUE;
}

void on_received_data(WebDownload& d, WebKitDownload*, guint64 length) {
  if (d.ended) return;
  d.written += length;
  if (d.pace.due(ProgressPace::Clock::now()))
    d.send(progress_percent(d.written, d.declared), "Decrypting Stream", d.declared);
}

void on_failed(WebDownload& d, WebKitDownload*, GError* error) {
  if (d.ended) return;
  if (d.file)
    d.end(progress_percent(d.written, d.declared), "interrupted", d.declared);
  else
    d.end(0, std::string("error: ") + (error ? error->message : "the download failed"), 0);
}

void on_finished(WebDownload& d, WebKitDownload*) {
  if (d.ended) return;
  if (!d.file) {
    d.end(0, "error: the download ended before it had a file", 0);
    return;
  }
  if (auto committed = d.file->commit(); !committed) {
    d.end(progress_percent(d.written, d.declared), "io_error: " + committed.error(), d.declared);
    return;
  }
  d.finish();
  d.send(100.0, "Safe In Transit", d.declared);
}

// The origin of a page's address: what stays the same while a site moves
// between its own pages.
std::string origin_of(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return url;
  const char* host = g_uri_get_host(uri);
  std::string origin = std::string(g_uri_get_scheme(uri)) + "://" + (host ? host : "") + ":" +
                       std::to_string(g_uri_get_port(uri));
  g_uri_unref(uri);
  return origin;
}

// Who asks for a download: the window whose view it started in. A download
// without a view is one the program started itself.
DownloadGate::Asker asker_of(shell::App& app, WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  const char* label =
      view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), "ovex-label")) : nullptr;
  shell::Window* window = label ? app.find_window(label) : nullptr;
  if (!view) return {"", "", 0, true};
  if (!window || window->web_view() != view) return {label ? label : "", "", 0, false};
  const std::string page = window->committed_url();
  return {window->label(), origin_of(page), window->user_inputs(), app.is_application_origin(page)};
}

// The window's place in the gate goes with the window.
void forget_with_window(const std::shared_ptr<DownloadGate>& gate, shell::App& app,
                        const std::string& label) {
  shell::Window* window = app.find_window(label);
  if (!window || g_object_get_data(G_OBJECT(window->gtk_window()), "ovex-download-gate")) return;
  g_object_set_data(G_OBJECT(window->gtk_window()), "ovex-download-gate", gate.get());
  shell::connect_signal<void(GtkWidget*)>(
      window->gtk_window(), "destroy", std::weak_ptr<DownloadGate>(gate),
      [label](DownloadGate& gate, GtkWidget*) { gate.forget(label); });
}

std::string refusal_text(const DownloadGate& gate, DownloadGate::Verdict verdict) {
  if (verdict == DownloadGate::Verdict::Busy)
    return fmt::format("error: download refused: {} downloads are already running",
                       gate.max_running());
  return "error: download refused: the page started another download without a click or key "
         "press";
}

}  // namespace

void route_web_downloads(shell::App& app) {
  std::weak_ptr<shell::App> weak = app.weak_from_this();
  auto gate = std::make_shared<DownloadGate>();
  app.set_download_handler([weak, gate](WebKitDownload* download) {
    auto shell = weak.lock();
    if (!shell) return;
    std::string url;
    if (WebKitURIRequest* request = webkit_download_get_request(download))
      if (const char* uri = webkit_uri_request_get_uri(request)) url = uri;
    const auto asker = asker_of(*shell, download);
    forget_with_window(gate, *shell, asker.window);
    const auto decision = gate->admit(asker);
    if (decision.verdict != DownloadGate::Verdict::Allowed) {
      webkit_download_cancel(download);
      if (!decision.tell) return;
      // One event tells the downloads panel, which lists it as failed with
      // the reason; further refusals of the same page are not repeated.
      const std::string status = refusal_text(*gate, decision.verdict);
      std::cerr << "[Wexa Engine] " << status.substr(7) << ": " << url.substr(0, 200) << '\n';
      DownloadProgress notice{Uuid::new_v4().to_string(), name_from_url(url), 0, status, 0, url};
      shell->emit(kDownloadEvent, to_json(notice));
      return;
    }
    auto d = std::make_shared<WebDownload>(weak, gate);
    d->url = std::move(url);
    d->filename = name_from_url(d->url);
    // The record lives as long as WebKit's download object.
    auto record = shell::keep_with(download, "ovex-download", std::move(d));
    shell::connect_signal<gboolean(WebKitDownload*, gchar*)>(download, "decide-destination", record,
                                                             on_decide_destination);
    shell::connect_signal<void(WebKitDownload*, guint64)>(download, "received-data", record,
                                                          on_received_data);
    shell::connect_signal<void(WebKitDownload*, GError*)>(download, "failed", record, on_failed);
    shell::connect_signal<void(WebKitDownload*)>(download, "finished", record, on_finished);
  });
}

}  // namespace ovex::app
