#include "app/download_command.h"

#include <glib.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <thread>

#include "app/download.h"
#include "core/runtime.h"
#include "core/uuid.h"
#include "shell/app.h"

namespace ovex::app {

namespace {

// The transfer blocks for as long as the body takes, so it runs on a thread of
// its own and the task resumes when it is done, leaving the runtime's workers free.
boost::asio::awaitable<void> run_off_runtime(std::function<void()> work) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(
      [](auto handler, std::function<void()> work) {
        auto executor = boost::asio::get_associated_executor(handler);
        std::thread([executor, work = std::move(work), handler = std::move(handler)]() mutable {
          work();
          boost::asio::post(executor, std::move(handler));
        }).detach();
      },
      boost::asio::use_awaitable, std::move(work));
}

}  // namespace

std::filesystem::path user_download_dir() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!dir || !*dir) return ".";
  return dir;
}

void register_download_command(ipc::CommandRouter& router) {
  router.add_async("start_download",
                   [](ipc::AppHandle& app, std::string url,
                      std::string filename) -> boost::asio::awaitable<Result<Json>> {
                     auto shell_app = std::static_pointer_cast<shell::App>(
                         dynamic_cast<shell::App&>(app).shared_from_this());
                     const std::string id = Uuid::new_v4().to_string();
                     DownloadJob job{id, std::move(url), std::move(filename), {}, std::nullopt};
                     Runtime::global().spawn([](std::shared_ptr<shell::App> app,
                                                DownloadJob job) -> boost::asio::awaitable<void> {
                       co_await run_off_runtime([app, job = std::move(job)]() mutable {
                         job.directory = user_download_dir();
                         run_download(job, [&app](const DownloadProgress& progress) {
                           app->emit(kDownloadEvent, to_json(progress));
                         });
                       });
                     }(shell_app, std::move(job)));
                     co_return Json(id);
                   });
}

}  // namespace ovex::app
