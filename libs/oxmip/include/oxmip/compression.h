#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace ovex::oxmip {

inline constexpr std::size_t COMPRESSION_THRESHOLD = 128;

class Compression {
 public:
  // Input under 128 bytes comes back unchanged; otherwise one LZ4 frame, kept
  // only when it is shorter than the input. A caller tells the two apart by length.
  static Result<std::vector<std::uint8_t>> compress(std::span<const std::uint8_t> input);

  // Reads one whole LZ4 frame. The output may not exceed max_output bytes, so a
  // small frame from a peer cannot make us allocate without bound.
  static Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> frame,
                                                      std::size_t max_output);
};

}  // namespace ovex::oxmip
