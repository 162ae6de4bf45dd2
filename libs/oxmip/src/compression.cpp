/*
 * Shrinks byte buffers into LZ4 frames and expands them again under an output limit set by the
 * caller. Compression writes the header, the data and the end mark in turn into one worst-case
 * buffer, then keeps the frame only if it came out smaller than the input. No marker is added to
 * tell the two outcomes apart, so the caller has to carry that fact alongside the bytes.
 */
#include "oxmip/compression.h"

#include <lz4frame.h>

#include <memory>
#include <string>

namespace ovex::oxmip {

namespace {

std::string lz4_error(std::size_t code) {
  return LZ4F_getErrorName(code);
}

// Frees the context on each return path; ctx is still null if creation failed.
struct CompressionContext {
  LZ4F_cctx* ctx = nullptr;
  ~CompressionContext() {
    if (ctx) LZ4F_freeCompressionContext(ctx);
  }
};

struct DecompressionContext {
  LZ4F_dctx* ctx = nullptr;
  ~DecompressionContext() {
    if (ctx) LZ4F_freeDecompressionContext(ctx);
  }
};

}  // namespace

Result<std::vector<std::uint8_t>> Compression::compress(std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> unchanged(input.begin(), input.end());
  if (input.size() < COMPRESSION_THRESHOLD) return unchanged;

  LZ4F_preferences_t prefs{};
  prefs.frameInfo.blockSizeID = LZ4F_default;
  prefs.frameInfo.blockMode = LZ4F_blockLinked;
  prefs.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  prefs.frameInfo.frameType = LZ4F_frame;
  prefs.frameInfo.contentSize = 0;
  prefs.frameInfo.dictID = 0;
  prefs.frameInfo.blockChecksumFlag = LZ4F_blockChecksumEnabled;
  prefs.compressionLevel = 4;
  prefs.autoFlush = 0;
  prefs.favorDecSpeed = 0;

  CompressionContext cctx;
  std::size_t rc = LZ4F_createCompressionContext(&cctx.ctx, LZ4F_VERSION);
  if (LZ4F_isError(rc)) return fail("Failed to create LZ4 encoder: " + lz4_error(rc));

  // LZ4F_compressBound does not count the frame header, so the largest header size is added. The
  // three steps below share this buffer through pos.
  std::vector<std::uint8_t> out(LZ4F_compressBound(input.size(), &prefs) + LZ4F_HEADER_SIZE_MAX);
  std::size_t pos = 0;
  rc = LZ4F_compressBegin(cctx.ctx, out.data(), out.size(), &prefs);
  if (LZ4F_isError(rc)) return fail("Failed to create LZ4 encoder: " + lz4_error(rc));
  pos += rc;
  rc = LZ4F_compressUpdate(cctx.ctx, out.data() + pos, out.size() - pos, input.data(), input.size(),
                           nullptr);
  if (LZ4F_isError(rc)) return fail("Failed to write to LZ4 encoder: " + lz4_error(rc));
  pos += rc;
  rc = LZ4F_compressEnd(cctx.ctx, out.data() + pos, out.size() - pos, nullptr);
  if (LZ4F_isError(rc)) return fail("Failed to finish LZ4 compression: " + lz4_error(rc));
  pos += rc;
  out.resize(pos);

  // Equal size counts as no gain, so a result shorter than the input is a frame and one of the
  // same length is the input itself.
  if (out.size() < input.size()) return out;
  return unchanged;
}

Result<std::vector<std::uint8_t>> Compression::decompress(std::span<const std::uint8_t> frame,
                                                          std::size_t max_output) {
  DecompressionContext dctx;
  std::size_t rc = LZ4F_createDecompressionContext(&dctx.ctx, LZ4F_VERSION);
  if (LZ4F_isError(rc)) return fail("Failed to create LZ4 decoder: " + lz4_error(rc));

  // One spare byte tells "exactly max_output" apart from "more than max_output".
  std::vector<std::uint8_t> out(max_output + 1);
  std::size_t produced = 0;
  std::size_t consumed = 0;
  while (true) {
    std::size_t src_size = frame.size() - consumed;
    std::size_t dst_size = out.size() - produced;
    // Both sizes go in as the room available and come back as the bytes used, so the offsets
    // advance by what was really done.
    rc = LZ4F_decompress(dctx.ctx, out.data() + produced, &dst_size, frame.data() + consumed,
                         &src_size, nullptr);
    if (LZ4F_isError(rc)) return fail("Failed to decompress LZ4 frame: " + lz4_error(rc));
    produced += dst_size;
    consumed += src_size;
    if (produced > max_output) return fail("Decompressed data too large");
    if (rc == 0) break;  // the frame is complete
    // With all input consumed the decoder may still hold output, so the frame counts as truncated
    // only when a round also yields nothing.
    if (consumed == frame.size() && dst_size == 0)
      return fail("Failed to decompress LZ4 frame: truncated frame");
  }
  // One buffer must hold exactly one frame.
  if (consumed != frame.size()) return fail("Failed to decompress LZ4 frame: trailing bytes");
  out.resize(produced);
  return out;
}

}  // namespace ovex::oxmip
