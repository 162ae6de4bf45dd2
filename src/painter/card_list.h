#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wexa/draw_command.h"

namespace ovex::painter {

// One card the painter knows. The id stays on the CPU; the rest is the
// instance data the card shader reads.
struct CardInstance {
  std::string id;
  std::array<float, 2> offset{};
  std::array<float, 2> scale{};
  std::array<float, 3> color{};
  float resonance = 0.0f;

  friend bool operator==(const CardInstance&, const CardInstance&) = default;
};

// Every card starts this size and keeps it: commands move and recolour cards,
// they never resize them.
inline constexpr std::array<float, 2> kCardScale{0.3f, 0.2f};

inline constexpr std::size_t kInstanceBytes = 32;
inline constexpr std::size_t kUniformBytes = 16;
inline constexpr std::size_t kVertexBytes = 16;

// The shared quad every card is drawn from: position then texture coordinate,
// with uv (0, 0) at the top-left corner.
inline constexpr std::array<float, 16> kCardVertices{
    -0.5f, -0.5f, 0.0f, 1.0f,  //
    0.5f,  -0.5f, 1.0f, 1.0f,  //
    0.5f,  0.5f,  1.0f, 0.0f,  //
    -0.5f, 0.5f,  0.0f, 0.0f,
};
inline constexpr std::array<std::uint16_t, 6> kCardIndices{0, 1, 2, 0, 2, 3};

struct GlobalUniforms {
  float time = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

// The cards in order of first appearance, fed from the runtime's draw
// commands. `dirty` says the GPU copy is stale.
class CardList {
 public:
  // Applies commands oldest first.
  void apply(const std::vector<wexa::DrawCommand>& commands);
  void apply_one(const wexa::DrawCommand& command);

  const std::vector<CardInstance>& cards() const { return cards_; }
  bool dirty() const { return dirty_; }
  void mark_clean() { dirty_ = false; }

 private:
  CardInstance* find(const std::string& id);

  std::vector<CardInstance> cards_;
  // A fresh painter has never uploaded anything, so its first frame settles
  // the buffers whether or not there are cards.
  bool dirty_ = true;
};

// Little-endian float bytes, as the GPU reads them.
std::vector<std::uint8_t> pack_instances(const std::vector<CardInstance>& cards);
std::array<std::uint8_t, kUniformBytes> pack_uniforms(const GlobalUniforms& uniforms);
std::array<std::uint8_t, sizeof(kCardVertices)> pack_vertices();
std::array<std::uint8_t, sizeof(kCardIndices)> pack_indices();

// The line logged for every DrawCard taken in.
std::string card_log_line(const wexa::DrawCard& card);

}  // namespace ovex::painter
