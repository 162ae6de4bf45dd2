#pragma once

#include <filesystem>

#include "ipc/router.h"

namespace ovex::app {

// The user's download directory as the desktop names it, or the Downloads
// folder in the home directory when it names none.
std::filesystem::path user_download_dir();

// start_download: answers a new id at once and downloads in a task of its own,
// reporting through "download-progress"; a download the workers have no room
// for is answered with the refusal.
void register_download_command(ipc::CommandRouter& router);

}  // namespace ovex::app
