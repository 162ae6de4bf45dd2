/*
 * Follows text on its way to a ranked result: it is split into words, the words' rows are weighted
 * and summed to a unit vector, and documents are ordered by their cosine with the query. A
 * four-word model with very simple rows stands behind the encoding and search tests, so each
 * expected score can be worked out by hand. The last test covers the data that `create` must
 * refuse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plinkor/embeddings.h"

namespace ovex::plinkor {
namespace {

// A row that is `values` followed by zeros.
std::vector<float> row(std::initializer_list<float> values) {
  // The list must not be longer than `kEmbeddingDimensions`, as the copy below does not check the
  // bound.
  std::vector<float> out(kEmbeddingDimensions, 0.0f);
  std::size_t i = 0;
  for (float v : values) out[i++] = v;
  return out;
}

EmbeddingModel model() {
  // hello -> e0, world -> e1, solo -> (3, 4) without an idf entry, e-mail -> e2.
  std::vector<float> matrix;
  // The matrix is one flat run of rows, and the numbers in the vocabulary are row positions. The
  // order here must therefore match them: "solo" has index 2 and needs the third row.
  for (auto r : {row({1}), row({0, 1}), row({3, 4}), row({0, 0, 1})})
    matrix.insert(matrix.end(), r.begin(), r.end());
  auto built = EmbeddingModel::create({{"hello", 0}, {"world", 1}, {"solo", 2}, {"e-mail", 3}},
                                      std::move(matrix),
                                      {{"hello", 3.0f}, {"world", 1.0f}, {"e-mail", 1.0f}});
  EXPECT_TRUE(built) << built.error();
  // Moves the model out of the result, which is a local that nothing reads afterwards.
  return std::move(*built);
}

TEST(Words, SplitAtUnicodeSpaceAndStripNonLetters) {
  using V = std::vector<std::string>;
  const std::pair<std::string_view, V> cases[] = {
      {"(Hello),", V{"hello"}},
      {"don't e-mail...", V{"don't", "e-mail"}},
      {"  a\u00a0b\u3000c\u2028\td  ", V{"a", "b", "c", "d"}},
      {"!!! --- ...", V{}},
      {"\u00c9COLE n\u00b02 \u2164x", V{"\u00e9cole", "n\u00b02", "\u2174x"}},
      {"", V{}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(split_words(text), words) << text;
}

TEST(EncodeText, SpellingsOfOneWordEncodeAlike) {
  const EmbeddingModel m = model();
  const Embedding hello = m.encode_text("hello");
  EXPECT_EQ(m.encode_text("(Hello),"), hello);
  EXPECT_EQ(m.encode_text("HELLO"), hello);
  // "email" is not in the vocabulary and encodes to zeros, while "e-mail" has its own row; the
  // inner hyphen matters.
  EXPECT_NE(m.encode_text("email"), m.encode_text("e-mail"));
  ASSERT_EQ(hello.size(), kEmbeddingDimensions);
  EXPECT_FLOAT_EQ(hello[0], 1.0f);
}

TEST(EncodeText, WeightsByIdfAndScalesToUnitLength) {
  const EmbeddingModel m = model();
  // Without an idf entry the row (3, 4) still counts. Its length is 5, which gives 0.6 and 0.8,
  // and repeating the word lengthens the sum without turning it.
  const Embedding solo = m.encode_text("solo solo solo");
  EXPECT_FLOAT_EQ(solo[0], 0.6f);
  EXPECT_FLOAT_EQ(solo[1], 0.8f);

  // The weighted sum is 3 along e0 and 1 along e1, with length √10, so about 0.949 and 0.316. The
  // unknown word adds nothing.
  const Embedding mixed = m.encode_text("hello world unknown");
  const float norm = std::sqrt(10.0f);
  EXPECT_NEAR(mixed[0], 3.0f / norm, 1e-6);
  EXPECT_NEAR(mixed[1], 1.0f / norm, 1e-6);

  // A sum of length zero must stay zero; dividing it by its length would give NaN.
  for (std::string_view nothing : {"", "   ", "?!", "nothing known"}) {
    const Embedding zeros = m.encode_text(nothing);
    EXPECT_EQ(zeros, Embedding(kEmbeddingDimensions, 0.0f)) << nothing;
  }
}

TEST(Cosine, ZeroLengthGivesZero) {
  // `b` is twice `a`, so only the direction counts: 28 / (√14 · √56) = 1.
  const std::vector<float> a{1, 2, 3}, b{2, 4, 6}, zero{0, 0, 0};
  EXPECT_FLOAT_EQ(cosine_similarity(a, b), 1.0f);
  EXPECT_EQ(cosine_similarity(a, zero), 0.0f);
  EXPECT_EQ(cosine_similarity({}, {}), 0.0f);
}

TEST(SemanticSearch, RanksBestFirstAndCutsToTopK) {
  SemanticSearch index(model());
  EXPECT_TRUE(index.search("hello", 5).empty());
  EXPECT_TRUE(index.find_similar("a", 5).empty());
  index.add_document("a", "hello there");
  index.add_document("b", "world");
  // A repeated id adds a second entry and does not replace the first, hence four hits below.
  index.add_document("a", "hello world");
  index.add_document("c", "solo");

  // Against e0 the entries score 1 for "hello there", 0.949 for "hello world", 0.6 for "solo" and
  // 0 for "world". A score of 0 is still listed.
  auto hits = index.search("Hello!", 10);
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0], (std::pair<std::string, float>{"a", 1.0f}));
  EXPECT_EQ(hits[1].first, "a");
  EXPECT_EQ(hits[2].first, "c");  // 0.6 along e0
  EXPECT_EQ(hits[3].first, "b");
  EXPECT_TRUE(index.search("hello", 0).empty());
  EXPECT_EQ(index.search("hello", 2).size(), 2u);

  // Nothing known: every score is 0 and the order is the order of adding.
  auto flat = index.search("zzz", 3);
  ASSERT_EQ(flat.size(), 3u);
  EXPECT_EQ(flat[0].first, "a");
  EXPECT_EQ(flat[1].first, "b");
  EXPECT_EQ(flat[2].first, "a");
  EXPECT_EQ(flat[0].second, 0.0f);
}

TEST(SemanticSearch, FindSimilarLeavesOutEveryEntryWithTheId) {
  SemanticSearch index(model());
  index.add_document("a", "hello");
  index.add_document("a", "world");
  index.add_document("b", "hello");
  // The score of 1 shows that the first text of "a" takes part: its second one, "world", would
  // give 0 against "hello".
  auto similar = index.find_similar("a", 10);
  ASSERT_EQ(similar.size(), 1u);
  EXPECT_EQ(similar[0], (std::pair<std::string, float>{"b", 1.0f}));
  EXPECT_TRUE(index.find_similar("never", 10).empty());
  EXPECT_EQ(index.search("hello", 10).size(), 3u);
}

// In turn: a row index past the one row there is, a matrix whose size does not fit the row width,
// an infinite matrix value and an idf that is not a number. A non-finite value would spread into
// every sum it enters.
TEST(EmbeddingModel, RefusesDataThatBreaksItsInvariants) {
  EXPECT_FALSE(EmbeddingModel::create({{"x", 1}}, row({1}), {}));
  EXPECT_FALSE(EmbeddingModel::create({}, std::vector<float>(10, 0.0f), {}));
  auto bad = row({1});
  bad[5] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(EmbeddingModel::create({{"x", 0}}, bad, {}));
  EXPECT_FALSE(EmbeddingModel::create({{"x", 0}}, row({1}),
                                      {{"x", std::numeric_limits<float>::quiet_NaN()}}));
}

}  // namespace
}  // namespace ovex::plinkor
