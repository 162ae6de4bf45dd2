#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"

namespace ovex::plinkor {

inline constexpr std::size_t kEmbeddingDimensions = 384;

using Embedding = std::vector<float>;

// Bag-of-words embedder: the idf-weighted mean of the rows of the words it knows,
// scaled to unit length. Read-only once built.
class EmbeddingModel {
 public:
  // Refuses a model that could give out-of-range rows or non-finite sums: every
  // index inside the matrix, a whole number of 384-wide rows, finite values.
  static Result<EmbeddingModel> create(std::unordered_map<std::string, std::uint64_t> vocabulary,
                                       std::vector<float> embeddings,
                                       std::unordered_map<std::string, float> idf);

  // 384 values of Euclidean length 1, or all zeros when no word is known.
  Embedding encode_text(std::string_view text) const;

  std::size_t rows() const { return embeddings_.size() / kEmbeddingDimensions; }

 private:
  EmbeddingModel() = default;
  std::unordered_map<std::string, std::uint64_t> vocabulary_;
  std::vector<float> embeddings_;  // row-major, kEmbeddingDimensions per row
  std::unordered_map<std::string, float> idf_;
};

// The words encode_text looks up: lower-cased, split at Unicode white space, with
// everything but letters and digits stripped from both ends ("(Hello)," -> "hello").
std::vector<std::string> split_words(std::string_view text);

// 0 when either side has no length.
float cosine_similarity(std::span<const float> a, std::span<const float> b);

using SearchResult = std::vector<std::pair<std::string, float>>;

// A linear index of embedded documents; ids need not be unique.
class SemanticSearch {
 public:
  explicit SemanticSearch(EmbeddingModel model) : model_(std::move(model)) {}

  void add_document(std::string id, std::string_view content);
  SearchResult search(std::string_view query, std::uint64_t top_k) const;
  SearchResult find_similar(std::string_view doc_id, std::uint64_t top_k) const;

  const EmbeddingModel& model() const { return model_; }
  std::size_t size() const { return documents_.size(); }

 private:
  SearchResult best(std::span<const float> probe, std::string_view skip_id, bool skip,
                    std::uint64_t top_k) const;

  std::vector<std::pair<std::string, Embedding>> documents_;
  EmbeddingModel model_;
};

}  // namespace ovex::plinkor
