#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string_view>

#include "app/browser_packaged_context.h"
#include "app/commands.h"
#include "app/database_server.h"
#include "app/download_command.h"
#include "app/scheme_handlers.h"
#include "app/scheme_order.h"
#include "app/setup.h"
#include "app/web_download.h"
#include "app/wexa_scheme.h"
#include "core/log.h"
#include "core/runtime.h"
#include "shell/app.h"
#include "shell/packaged_context_types.h"

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<ovex::shell::PackagedContext> context;
  std::string error;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = ovex::app::build_packaged_context();
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

// The packaged context is built on its own thread with a large stack, joined
// at once; failing to make that thread or to build the context ends the run.
ovex::shell::PackagedContext build_context_on_large_stack() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackSize);
  pthread_t thread;
  int status = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (status != 0) {
    std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(status) << '\n';
    std::exit(101);
  }
  pthread_setname_np(thread, "packaged-ctx");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::cerr << "failed to build the packaged context: "
              << (job.error.empty() ? "unknown error" : job.error) << '\n';
    std::exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

int main(int argc, char** argv) {
  ovex::shell::AppOptions options;
  options.single_instance = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--automation") {
      options.automation = true;
    } else {
      std::cerr << "ovex-browser: unknown option " << arg << " (the only option is --automation)\n";
      return 2;
    }
  }

  // The services' warnings and errors (a peer that could not be reached, a
  // message not delivered) are the user's to see, as the program's own lines are.
  ovex::log::print_warnings_to_stderr();

  auto app = std::make_shared<ovex::shell::App>(options);
  ovex::app::SchemeHandlers handlers = ovex::app::built_in_scheme_handlers(app);
  handlers["wexa"] = ovex::app::make_wexa_scheme_handler(app);

  ovex::app::register_schemes(*app, ovex::app::SchemeStage::BeforeSetupHook, handlers);
  auto database = std::make_shared<ovex::app::DatabaseServer>();
  app->set_setup_hook(
      [database](ovex::shell::App& app) { return ovex::app::setup(app, database); });
  ovex::app::register_schemes(*app, ovex::app::SchemeStage::AfterSetupHook, handlers);
  database->add_to(*app);
  app->add_opener_facility();
  // The downloads panel's "Open" shows downloaded files, and only those.
  app->set_revealable_directory(ovex::app::user_download_dir());
  ovex::app::route_web_downloads(*app);

  auto router = std::make_shared<ovex::ipc::CommandRouter>(ovex::Runtime::global().executor());
  ovex::app::register_all_commands(*router);
  app->set_command_handler(
      [router](ovex::ipc::Request request) { return router->route(std::move(request)); });
  ovex::app::register_schemes(*app, ovex::app::SchemeStage::Last, handlers);

  auto context = build_context_on_large_stack();
  if (auto ran = app->run(std::move(context)); !ran) {
    std::cerr << "error while running Wexa Engine: " << ran.error() << '\n';
    return 101;
  }
  if (app->handed_over())
    std::cout << "[Wexa Engine] Ovex Browser is already running; its window was asked to show "
                 "itself\n";
  // Worker threads of the runtime may still be inside a task; ending the
  // process here keeps static destructors from running underneath them.
  std::fflush(nullptr);
  std::_Exit(0);
}
