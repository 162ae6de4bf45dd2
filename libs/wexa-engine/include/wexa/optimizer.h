#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "acl/ast.h"

namespace ovex::wexa {

// 64-bit FNV-1a over the bytes of the text.
std::uint64_t fnv1a_64(std::string_view bytes);

struct ResourcePrediction {
  double confidence = 0.5;
  std::uint32_t qubits = 0;
  std::uint32_t gates = 0;
  std::uint32_t measurements = 0;
  std::uint32_t neural = 0;
  std::uint32_t total = 0;
};

// Rewrites a parsed program before it runs (adjacent equal gates fused, unmeasured
// registers dropped) and keeps each script's result, so a script seen before is
// not rewritten again.
class UniversalOptimizationEngine {
 public:
  // The cache keeps at most this many scripts and this many bytes of their
  // texts; past either, the oldest entries go.
  static constexpr std::size_t kDefaultMaxEntries = 256;
  static constexpr std::size_t kDefaultMaxBytes = 4 * 1024 * 1024;

  explicit UniversalOptimizationEngine(std::size_t max_entries = kDefaultMaxEntries,
                                       std::size_t max_bytes = kDefaultMaxBytes)
      : max_entries_(max_entries), max_bytes_(max_bytes) {}

  // Counts every call, cache hits included. `script` is the text the program
  // came from: a cached entry serves only the same text, since two texts can
  // share a hash. A script whose hash is cached for another text is rewritten
  // afresh and not cached (entries are never replaced).
  acl::Program optimize(acl::Program program, std::uint64_t hash, std::string_view script);

  static ResourcePrediction analyze(const acl::Program& program);
  static void count_ops(const std::vector<acl::AstNode>& nodes, ResourcePrediction& counters);
  static std::vector<std::string> predict_next(const acl::Program& program);
  // The rewriting alone, without the cache.
  static acl::Program rewrite(const acl::Program& program);

  std::uint64_t pass_count() const { return pass_count_; }
  std::size_t cache_size() const { return cache_.size(); }
  std::size_t cached_bytes() const { return cached_bytes_; }

 private:
  struct Entry {
    std::string script;
    acl::Program program;
  };
  void remember(std::uint64_t hash, std::string_view script, const acl::Program& program);

  std::size_t max_entries_;
  std::size_t max_bytes_;
  std::unordered_map<std::uint64_t, Entry> cache_;
  std::deque<std::uint64_t> order_;  // oldest first
  std::size_t cached_bytes_ = 0;
  std::uint64_t pass_count_ = 0;
};

}  // namespace ovex::wexa
