#include "app/web_download.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "app/download.h"
#include "app/download_command.h"
#include "core/uuid.h"
#include "shell/app.h"

namespace ovex::app {

namespace {

// One download WebKit runs, followed from its start to its end.
struct WebDownload {
  std::weak_ptr<shell::App> app;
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
    ended = true;
    if (file) file->discard();
    announce();
    send(progress, std::move(status), total);
  }
};

// The name a download gets before WebKit suggests one: the last part of its
// address's path.
std::string name_from_url(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  std::string name = uri ? download_file_name(g_uri_get_path(uri)) : "";
  if (uri) g_uri_unref(uri);
  return name.empty() ? "download" : name;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* d = static_cast<WebDownload*>(data);
  if (suggested && *suggested) d->filename = suggested;
  std::string name = download_file_name(d->filename);
  if (name.empty()) name = name_from_url(d->url);
  auto made = PartialFile::create(user_download_dir(), name);
  if (!made) {
    d->end(0, "io_error: " + made.error(), 0);
    webkit_download_cancel(download);
    return TRUE;
  }
  d->file.emplace(std::move(*made));
  // WebKit writes the partial file this download holds; it is ours to replace.
  d->file->close_fd();
  char* uri = g_filename_to_uri(d->file->part_path().c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  if (WebKitURIResponse* response = webkit_download_get_response(download))
    d->declared = webkit_uri_response_get_content_length(response);
  d->announce();
  return TRUE;
}

void on_received_data(WebKitDownload*, guint64 length, gpointer data) {
  auto* d = static_cast<WebDownload*>(data);
  if (d->ended) return;
  d->written += length;
  if (d->pace.due(ProgressPace::Clock::now()))
    d->send(progress_percent(d->written, d->declared), "Decrypting Stream", d->declared);
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* d = static_cast<WebDownload*>(data);
  if (d->ended) return;
  if (d->file)
    d->end(progress_percent(d->written, d->declared), "interrupted", d->declared);
  else
    d->end(0, std::string("error: ") + (error ? error->message : "the download failed"), 0);
}

void on_finished(WebKitDownload*, gpointer data) {
  auto* d = static_cast<WebDownload*>(data);
  if (d->ended) return;
  if (!d->file) {
    d->end(0, "error: the download ended before it had a file", 0);
    return;
  }
  if (auto committed = d->file->commit(); !committed) {
    d->end(progress_percent(d->written, d->declared), "io_error: " + committed.error(),
           d->declared);
    return;
  }
  d->ended = true;
  d->send(100.0, "Safe In Transit", d->declared);
}

}  // namespace

void route_web_downloads(shell::App& app) {
  std::weak_ptr<shell::App> weak = std::static_pointer_cast<shell::App>(app.shared_from_this());
  app.set_download_handler([weak](WebKitDownload* download) {
    auto* d = new WebDownload{weak};
    if (WebKitURIRequest* request = webkit_download_get_request(download))
      if (const char* uri = webkit_uri_request_get_uri(request)) d->url = uri;
    d->filename = name_from_url(d->url);
    // The record lives as long as WebKit's download object.
    g_object_set_data_full(G_OBJECT(download), "ovex-download", d,
                           [](gpointer p) { delete static_cast<WebDownload*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), d);
    g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), d);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), d);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), d);
  });
}

}  // namespace ovex::app
