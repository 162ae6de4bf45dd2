// Feeds arbitrary bytes to the sync message reader, as a peer's OxmIP message
// would arrive. A message the reader accepts must write back to text that
// reads as the same message and writes again unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "plinkor/p2p/sync_messages.h"

using namespace ovex::plinkor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto message = decode_sync_message(bytes);
  if (!message) return 0;
  auto written = encode_sync_message(*message);
  if (!written) {
    fprintf(stderr, "accepted but not writable: %s\n", written.error().c_str());
    std::abort();
  }
  auto again = decode_sync_message(*written);
  if (!again) {
    fprintf(stderr, "own text refused: %s\n%s\n", again.error().c_str(), written->c_str());
    std::abort();
  }
  auto rewritten = encode_sync_message(*again);
  if (!rewritten || *rewritten != *written) {
    fprintf(stderr, "text changed on a second round:\n%s\n", written->c_str());
    std::abort();
  }
  return 0;
}
