/*
 * Checks the LZ4 step applied to payloads. compress gives back its input unchanged when the input
 * is short or would not shrink, so its result alone does not tell whether it was compressed.
 * decompress accepts exactly one intact frame and takes a limit on the size of the output.
 */
#include <gtest/gtest.h>

#include "oxmip/compression.h"
#include "test_support.h"

namespace ovex::oxmip {
namespace {

using testing::random_bytes;

// The LZ4 frame magic number 0x184D2204, lowest byte first.
const std::vector<std::uint8_t> kLz4Magic = {0x04, 0x22, 0x4D, 0x18};

TEST(Compression, ShortInputIsReturnedUnchanged) {
  // 127 is the longest input left alone, even when it is a single repeated byte; 128, in the next
  // test, is the first that is compressed.
  for (std::size_t n : {0, 1, 127}) {
    Bytes input(n, 'a');
    auto out = Compression::compress(input);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, input) << n;
  }
}

TEST(Compression, RepetitiveInputBecomesOneShorterLz4Frame) {
  for (std::size_t n : {128, 200, 368}) {
    Bytes input(n, 'z');
    auto out = Compression::compress(input);
    ASSERT_TRUE(out);
    ASSERT_LT(out->size(), input.size()) << n;
    EXPECT_TRUE(std::equal(kLz4Magic.begin(), kLz4Magic.end(), out->begin()));
    // Frame descriptor: version 01, linked blocks, block checksums, no content
    // size, content checksum, no dictionary; 64 KB blocks.
    EXPECT_EQ((*out)[4], 0x40 | 0x10 | 0x04);
    EXPECT_EQ((*out)[5], 0x40);
    auto back = Compression::decompress(*out, 368);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, input);
  }
}

TEST(Compression, IncompressibleInputIsReturnedUnchanged) {
  for (std::size_t n : {128, 200, 368}) {
    // The size serves as the seed, so each length has its own contents and they are the same in
    // every run.
    auto input = random_bytes(n, static_cast<std::uint32_t>(n));
    auto out = Compression::compress(input);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, input) << n;
  }
}

TEST(Compression, DecompressionIsBoundedAndRejectsDamage) {
  Bytes big(4000, 'q');
  auto frame = Compression::compress(big);
  ASSERT_TRUE(frame);
  ASSERT_LT(frame->size(), 368u);
  // 4000 equal bytes shrink to a frame that would fit one packet, so the input's size says little
  // about the output's. The limit is inclusive: 4000 is enough for 4000 bytes.
  EXPECT_EQ(Compression::decompress(*frame, 368).error(), "Decompressed data too large");
  EXPECT_TRUE(Compression::decompress(*frame, 4000));

  Bytes small(200, 'r');
  auto good = *Compression::compress(small);
  // Cuts into the four-byte content checksum that ends the frame; the compressed data itself is
  // still complete.
  Bytes truncated(good.begin(), good.end() - 3);
  EXPECT_FALSE(Compression::decompress(truncated, 368));
  Bytes flipped = good;
  flipped[flipped.size() - 6] ^= 0x01;  // inside the block or its checksum
  EXPECT_FALSE(Compression::decompress(flipped, 368));
  Bytes trailing = good;
  trailing.push_back(0);
  EXPECT_FALSE(Compression::decompress(trailing, 368));
  EXPECT_FALSE(Compression::decompress(random_bytes(50), 368));
  // compress returns empty input as it is, but decompress refuses it: no bytes are not a frame.
  EXPECT_FALSE(Compression::decompress(Bytes{}, 368));
}

}  // namespace
}  // namespace ovex::oxmip
