#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace ovex::io {

// Settings for a submission-ring file layer. Nothing reads them while the ring
// is not in use; they are kept so callers describe what they would want.
struct IoConfig {
  std::uint64_t queue_depth = 128;
  std::uint64_t buffer_size = 262144;
  std::uint32_t batch_size = 512;
  std::uint32_t timeout_ms = 1000;
  bool poll = false;
  bool fallback = true;
};

// A fast file input/output layer over the kernel's submission ring. This build
// does not use the ring: the store's few file operations are ordinary blocking
// calls made from the asynchronous runtime's threads, so `with_config` says so
// once and gives no layer.
class IoLayer {
 public:
  // Writes one "[IoLayer] " line to standard output and returns none.
  static std::optional<std::shared_ptr<IoLayer>> with_config(const IoConfig& config);

  const IoConfig& config() const { return config_; }

 private:
  explicit IoLayer(IoConfig config) : config_(config) {}
  IoConfig config_;
};

}  // namespace ovex::io
