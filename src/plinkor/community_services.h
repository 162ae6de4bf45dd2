#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "plinkor/app_state.h"
#include "plinkor/db.h"

namespace ovex::plinkor {

using Report = std::function<void(std::string_view line)>;
// Runs the work it is given, on whichever thread it chooses.
using RunFileWork = std::function<void(std::function<void()> work)>;

// Makes the community's services at start and puts them in their slots: the
// store kept in `data_dir` (see kCommunityStoreFileName) with the neural
// engine whose profiles live in the same file, the peer list, the oscillator
// network and the semantic search index. A store file that cannot be opened or
// read is left as it is: its two slots stay empty, the reason goes to `report`
// and to `store_problem`, and the other engines are made all the same. A file
// that opens only for reading is used, and `report` says that writes will fail.
//
// The engines without files are in their slots when the call returns. Reading
// the files takes as long as the community is large, so it is handed to
// `run_file_work`; the slots it fills (the store, the neural engine, the
// store's problem and the peer list) are held for writing from the call on
// until they are filled, so a command that needs one waits for it and never
// finds it empty while it is still being read. `state` is kept alive by the
// work. `on_arrival`, when given, is told of each record from a peer that the
// store keeps; it is set before the store leaves its slot, so no such record
// goes unsaid.
void start_community_services(std::shared_ptr<AppState> state, std::filesystem::path data_dir,
                              Report report, const RunFileWork& run_file_work,
                              std::function<void(const PeerArrival&)> on_arrival = {});

// The same with the files read before the call returns.
void install_community_services(AppState& state, const std::filesystem::path& data_dir,
                                const Report& report);

}  // namespace ovex::plinkor
