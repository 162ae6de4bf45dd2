#include "app/download_command.h"

#include <glib.h>

#include "app/download.h"
#include "app/download_workers.h"
#include "core/uuid.h"
#include "shell/app.h"

namespace ovex::app {

namespace {

// The transfer blocks for as long as the body takes, so it runs on one of the
// download workers and leaves the runtime's threads free. This is a plain
// function, not a coroutine: g++ 12 mishandles coroutine parameters captured
// by lambdas in the coroutine's body.
Result<std::string> start_download_job(std::shared_ptr<shell::App> app,
                                       std::shared_ptr<DownloadJob> job) {
  auto emit = [app](const DownloadProgress& progress) {
    app->emit(kDownloadEvent, to_json(progress));
  };
  return queue_download(download_workers(), std::move(job), user_download_dir, std::move(emit));
}

}  // namespace

std::filesystem::path user_download_dir() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir && *dir) return dir;
  // Without a download folder of the desktop's, files would land wherever the
  // program was started from; the usual folder in the home directory is
  // where a user looks for them. It is made by the first download.
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

void register_download_command(ipc::CommandRouter& router) {
  router.add_async("start_download",
                   [](ipc::AppHandle& app, std::string url,
                      std::string filename) -> boost::asio::awaitable<Result<Json>> {
                     auto shell_app = dynamic_cast<shell::App&>(app).shared_from_this();
                     const std::string id = Uuid::new_v4().to_string();
                     auto job = std::make_shared<DownloadJob>(
                         DownloadJob{id, std::move(url), std::move(filename), {}, std::nullopt});
                     auto queued = start_download_job(std::move(shell_app), std::move(job));
                     if (!queued) co_return fail(queued.error());
                     co_return Json(*queued);
                   });
}

}  // namespace ovex::app
