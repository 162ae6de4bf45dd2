#pragma once

#include <filesystem>

#include "shell/app.h"

namespace ovex::app {

// Sent to the pages when a post or a comment from a peer has been stored:
// {"kind": "post" or "comment", "id": its id, "post_id": the post's id}.
inline constexpr const char* kPeerRecordEvent = "plinkor-record-arrived";

// Makes the community's store, engines and local identity for the profile in
// `data_dir` and puts them in the registered AppState's slots: the store and
// the engines at once, so that whatever starts after this call finds them; the
// identity when the desktop's credential store has answered. Problems are said
// on standard error. GTK thread, during the setup hook.
void start_community_services(shell::App& app, const std::filesystem::path& data_dir);

}  // namespace ovex::app
