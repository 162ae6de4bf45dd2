#pragma once
// What this program packs for the shell to run: its main window, the policy
// its pages run under, the operations they may use, its icon and its pages.

#include "shell/packaged_context_types.h"

namespace ovex::app {

shell::PackagedContext build_packaged_context();

}  // namespace ovex::app
