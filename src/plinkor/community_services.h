#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "plinkor/app_state.h"

namespace ovex::plinkor {

// Makes the community's services at start and puts them in their slots: the
// store kept in `data_dir` (see kCommunityStoreFileName) with the neural
// engine whose profiles live in the same file, the oscillator network and the
// semantic search index. A store file that cannot be opened or read is left as
// it is: its two slots stay empty, the reason goes to `report` and to
// `store_problem`, and the other engines are made all the same. A file that
// opens only for reading is used, and `report` says that writes will fail.
// Runs before any command is served.
void install_community_services(AppState& state, const std::filesystem::path& data_dir,
                                const std::function<void(std::string_view line)>& report);

}  // namespace ovex::plinkor
