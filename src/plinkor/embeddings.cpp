/*
 * Turns text into vectors and ranks stored documents by how closely their vectors point the same
 * way. Text is folded and split into words, the known words' matrix rows are averaged by weight,
 * and the mean is scaled to unit length. Documents are embedded when added and queries when asked;
 * both searches then meet in one ranking routine that scans the whole list. The checks made when a
 * model is created are what let the encoder index the matrix without checking again.
 */
#include "plinkor/embeddings.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

#include "plinkor/text_fold.h"

namespace ovex::plinkor {

namespace {

// Letters come from the Alphabetic property and numbers from three general categories, so a
// superscript two or a Roman numeral sign counts, while an apostrophe, hyphen or underscore does
// not.
bool is_word_character(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Appends the word in text[begin, end) with its leading and trailing
// non-letters removed, when anything is left.
void push_stripped(std::string_view text, std::int32_t begin, std::int32_t end,
                   std::vector<std::string>& words) {
  // Only the ends are trimmed: "(don't)," gives "don't", because the apostrophe lies between the
  // first and the last word character.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t first = -1;
  std::int32_t last_end = -1;
  for (std::int32_t i = begin; i < end;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, end, c);
    // U8_NEXT gives a negative value for ill-formed UTF-8, which is treated like punctuation here.
    if (c >= 0 && is_word_character(c)) {
      if (first < 0) first = start;
      // The end is taken after U8_NEXT has moved on, so a last letter of several bytes is kept
      // whole.
      last_end = i;
    }
  }
  if (first >= 0) words.emplace_back(text.substr(first, last_end - first));
}

}  // namespace

std::vector<std::string> split_words(std::string_view raw) {
  // Folding comes first because it may change byte lengths; the offsets below are all into the
  // folded copy.
  const std::string text = fold_lower(raw);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::vector<std::string> words;
  std::int32_t word_begin = -1;
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // Ill-formed bytes are not white space, so they never split a word.
    const bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    if (space) {
      if (word_begin >= 0) push_stripped(text, word_begin, start, words);
      word_begin = -1;
    } else if (word_begin < 0) {
      word_begin = start;
    }
  }
  // A word that runs to the end of the text has no space after it to close it.
  if (word_begin >= 0) push_stripped(text, word_begin, length, words);
  return words;
}

Result<EmbeddingModel> EmbeddingModel::create(
    std::unordered_map<std::string, std::uint64_t> vocabulary, std::vector<float> embeddings,
    std::unordered_map<std::string, float> idf) {
  // An empty matrix passes with zero rows, and then any vocabulary entry is refused below. With
  // 768 values there are two rows, so index 2 is already out of range.
  if (embeddings.size() % kEmbeddingDimensions != 0)
    return fail("Embedding matrix is not a whole number of 384-value rows");
  const std::uint64_t rows = embeddings.size() / kEmbeddingDimensions;
  for (const auto& [word, index] : vocabulary)
    if (index >= rows) return fail("Vocabulary index out of range for word: " + word);
  for (float value : embeddings)
    if (!std::isfinite(value)) return fail("Embedding matrix holds a value that is not finite");
  for (const auto& [word, weight] : idf)
    if (!std::isfinite(weight))
      return fail("Inverse document frequency is not finite for: " + word);
  EmbeddingModel model;
  model.vocabulary_ = std::move(vocabulary);
  model.embeddings_ = std::move(embeddings);
  model.idf_ = std::move(idf);
  return model;
}

Embedding EmbeddingModel::encode_text(std::string_view text) const {
  Embedding sum(kEmbeddingDimensions, 0.0f);
  float total_weight = 0.0f;
  // A repeated word adds its row and its weight each time it occurs. Unknown words add neither, so
  // they do not dilute the mean.
  for (const auto& word : split_words(text)) {
    auto known = vocabulary_.find(word);
    if (known == vocabulary_.end()) continue;
    auto weighted = idf_.find(word);
    // A known word without an idf entry weighs 1. For example, values 0.3 at weight 2 and 0.6 at
    // weight 1 give (0.6 + 0.6) / 3 = 0.4.
    const float weight = weighted == idf_.end() ? 1.0f : weighted->second;
    const float* row = embeddings_.data() + known->second * kEmbeddingDimensions;
    for (std::size_t i = 0; i < kEmbeddingDimensions; ++i) {
      const float product = row[i] * weight;
      sum[i] = sum[i] + product;
    }
    total_weight = total_weight + weight;
  }
  if (total_weight > 0.0f)
    for (float& value : sum) value = value / total_weight;
  float squares = 0.0f;
  for (float value : sum) {
    const float square = value * value;
    squares = squares + square;
  }
  // A zero vector stays zero instead of being divided by a zero norm; cosine_similarity then
  // scores it 0.
  if (squares > 0.0f) {
    const float norm = std::sqrt(squares);
    for (float& value : sum) value = value / norm;
  }
  return sum;
}

float cosine_similarity(std::span<const float> a, std::span<const float> b) {
  // Only the shared leading part is compared when the lengths differ; an empty side leaves both
  // sums at 0 and returns 0 below.
  const std::size_t n = std::min(a.size(), b.size());
  float dot = 0.0f;
  float a_squares = 0.0f;
  float b_squares = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float ab = a[i] * b[i];
    const float aa = a[i] * a[i];
    const float bb = b[i] * b[i];
    dot = dot + ab;
    a_squares = a_squares + aa;
    b_squares = b_squares + bb;
  }
  if (a_squares == 0.0f || b_squares == 0.0f) return 0.0f;
  // Taking the roots separately avoids the overflow or underflow that multiplying the two sums
  // first could bring. For (3,4) and (4,3) this is 24 / (5 * 5) = 0.96.
  const float denominator = std::sqrt(a_squares) * std::sqrt(b_squares);
  return dot / denominator;
}

void SemanticSearch::add_document(std::string id, std::string_view content) {
  // A repeated id adds a second entry and replaces nothing.
  documents_.emplace_back(std::move(id), model_.encode_text(content));
}

SearchResult SemanticSearch::search(std::string_view query, std::uint64_t top_k) const {
  const Embedding probe = model_.encode_text(query);
  return best(probe, {}, false, top_k);
}

SearchResult SemanticSearch::find_similar(std::string_view doc_id, std::uint64_t top_k) const {
  // The first document added under the id supplies the probe, but best() leaves out every document
  // with that id, not just this one.
  auto found = std::find_if(documents_.begin(), documents_.end(),
                            [&](const auto& document) { return document.first == doc_id; });
  if (found == documents_.end()) return {};
  return best(found->second, doc_id, true, top_k);
}

SearchResult SemanticSearch::best(std::span<const float> probe, std::string_view skip_id, bool skip,
                                  std::uint64_t top_k) const {
  struct Scored {
    float score;
    std::size_t index;
  };
  std::vector<Scored> scored;
  scored.reserve(documents_.size());
  for (std::size_t i = 0; i < documents_.size(); ++i) {
    if (skip && documents_[i].first == skip_id) continue;
    scored.push_back({cosine_similarity(probe, documents_[i].second), i});
  }
  // Highest first; equal scores keep the order of adding (the index decides, so a
  // partial sort is as stable as a full one); a score that is not a number, which
  // only a broken model could give, goes last.
  auto before = [](const Scored& a, const Scored& b) {
    const bool a_nan = std::isnan(a.score), b_nan = std::isnan(b.score);
    // A plain > is false both ways for NaN, which would break the strict weak ordering that
    // std::partial_sort requires.
    if (a_nan != b_nan) return !a_nan;
    if (!a_nan && a.score != b.score) return a.score > b.score;
    return a.index < b.index;
  };
  // Asking for 10 of 3 documents keeps 3, and asking for 0 gives an empty result. The smaller
  // value is chosen in 64 bits, before the narrowing cast.
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(top_k, scored.size()));
  std::partial_sort(scored.begin(), scored.begin() + keep, scored.end(), before);
  SearchResult out;
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i)
    out.emplace_back(documents_[scored[i].index].first, scored[i].score);
  return out;
}

}  // namespace ovex::plinkor
