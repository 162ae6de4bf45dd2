/*
 * Decides under one lock whether a download may start; an allowed one takes a slot, which the
 * caller gives back through finished.
 */
#include "app/download_gate.h"

namespace ovex::app {

DownloadGate::Decision DownloadGate::admit(const Asker& asker) {
  std::lock_guard lock(mutex_);
  Page& page = pages_[asker.window];
  if (page.origin != asker.origin) page = Page{asker.origin, asker.user_inputs};
  auto refuse = [&page](Verdict verdict) {
    const bool tell = !page.told;
    page.told = true;
    return Decision{verdict, tell};
  };
  // Tested before the presses, so a Busy refusal spends none.
  if (running_ >= max_running_) return refuse(Verdict::Busy);
  if (!asker.own_page) {
    // Presses don't add up: with 3 used and 7 made, one download starts and the next needs an
    // eighth.
    if (asker.user_inputs > page.inputs_used)
      page.inputs_used = asker.user_inputs;
    else if (page.started_one)
      return refuse(Verdict::NeedsUser);
  }
  page.started_one = true;
  page.told = false;
  ++running_;
  return Decision{Verdict::Allowed};
}

void DownloadGate::finished() {
  std::lock_guard lock(mutex_);
  if (running_ > 0) --running_;
}

void DownloadGate::forget(const std::string& window) {
  std::lock_guard lock(mutex_);
  pages_.erase(window);
}

std::size_t DownloadGate::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace ovex::app
