/*
 * Compares the asset table built into the program with the files under OVEX_WEB_DIST, which are
 * read from disk when the tests run. Entries are decompressed with Brotli and matched byte for
 * byte, and the names on both sides must agree. The global script is checked apart from the table,
 * uncompressed, against the file OVEX_WEB_GLOBAL_API.
 */
#include "web/embedded_assets.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, so it shows up as a content mismatch
// unless the asset is empty too.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decodes into a buffer one byte larger than the recorded size, so an entry
// whose size was recorded too small fails instead of being cut to fit.
std::string decompress(const ovex::web::EmbeddedAsset& asset) {
  std::string plain(asset.plain_size + 1, '\0');
  // Holds the buffer's capacity going in and the decoded length coming out. With a recorded size
  // of 10, the buffer takes 11 bytes: content of 11 decodes and fails the size check, content of
  // 12 makes the decoder fail.
  std::size_t size = plain.size();
  auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                                        reinterpret_cast<uint8_t*>(plain.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return "<corrupt: " + std::string(asset.key) + ">";
  plain.resize(size);
  return plain;
}

TEST(EmbeddedAssets, KeysAreSortedUniqueAndHoldTheMainPage) {
  auto assets = ovex::web::embedded_assets();
  ASSERT_FALSE(assets.empty());
  // Looks for a neighbouring pair that is not strictly ascending; using >= finds duplicates as
  // well as wrong order.
  EXPECT_TRUE(std::ranges::adjacent_find(assets, [](const auto& a, const auto& b) {
                return a.key >= b.key;
              }) == assets.end());
  // Binary search depends on the order checked just above.
  EXPECT_TRUE(std::ranges::binary_search(assets, std::string_view("/index.html"), {},
                                         &ovex::web::EmbeddedAsset::key));
}

TEST(EmbeddedAssets, EveryEntryDecompressesToTheFileItWasPackedFrom) {
  const fs::path dist = OVEX_WEB_DIST;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file())
      on_disk.insert("/" + entry.path().lexically_relative(dist).string());
  }
  std::set<std::string> in_table;
  for (const auto& asset : ovex::web::embedded_assets()) {
    in_table.insert(std::string(asset.key));
    std::string plain = decompress(asset);
    EXPECT_EQ(plain.size(), asset.plain_size) << asset.key;
    // The key's leading slash must go first: joining a path with an absolute one would drop dist.
    EXPECT_EQ(plain, read_file(dist / fs::path(asset.key).relative_path())) << asset.key;
  }
  // Catches files that have no entry, which the loop over the table can't notice.
  EXPECT_EQ(in_table, on_disk);
}

TEST(EmbeddedAssets, FixedKeysOfThePagePresent) {
  std::vector<std::string_view> keys;
  for (const auto& asset : ovex::web::embedded_assets()) keys.push_back(asset.key);
  // These names are literal, so the list has to follow when a bundle in the table gets another
  // name.
  for (std::string_view key : {"/index.html", "/assets/index-6YrpF7RA.js",
                               "/assets/index-Ch2zjdke.css", "/assets/window-Df5nU_i-.js"}) {
    EXPECT_TRUE(std::ranges::find(keys, key) != keys.end()) << key;
  }
}

TEST(EmbeddedAssets, GlobalScriptIsThePlainBundle) {
  std::string_view script = ovex::web::global_api_script();
  EXPECT_EQ(script, read_file(OVEX_WEB_GLOBAL_API));
  EXPECT_TRUE(script.starts_with("(()=>{")) << script.substr(0, 40);
  EXPECT_NE(script.find("__OVEX__"), std::string_view::npos);
}

}  // namespace
