/*
 * Keeps the painter's cards in step with the draw commands and flattens cards, uniforms and the
 * quad into little-endian bytes for the GPU. Commands go through apply_one, which looks a card up
 * by id, changes or appends it and raises the dirty flag; the pack functions then read that data
 * without changing it.
 */
#include "painter/card_list.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "core/json.h"
#include "core/log.h"

namespace ovex::painter {

namespace {

// Shifts the bit pattern out low byte first, so the result doesn't depend on the host's byte
// order: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
void put_f32(std::uint8_t* out, float value) {
  auto bits = std::bit_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

}  // namespace

// The pointer may go stale once cards_ grows, so use it before any push_back.
CardInstance* CardList::find(const std::string& id) {
  for (auto& card : cards_)
    if (card.id == id) return &card;
  return nullptr;
}

void CardList::apply(const std::vector<wexa::DrawCommand>& commands) {
  for (const auto& command : commands) apply_one(command);
}

void CardList::apply_one(const wexa::DrawCommand& command) {
  if (const auto* draw = std::get_if<wexa::DrawCard>(&command)) {
    // A card drawn again keeps its place in the list and its scale.
    if (CardInstance* card = find(draw->id)) {
      card->offset = {draw->x, draw->y};
      card->color = draw->color;
      card->resonance = draw->resonance;
    } else {
      cards_.push_back(
          CardInstance{draw->id, {draw->x, draw->y}, kCardScale, draw->color, draw->resonance});
    }
    dirty_ = true;
    log::info("wexa_painter", "{}", card_log_line(*draw));
    return;
  }
  // An update leaves the colour alone; for an unknown id it changes nothing, dirty_ included.
  const auto& update = std::get<wexa::UpdateCard>(command);
  if (CardInstance* card = find(update.id)) {
    card->offset = {update.x, update.y};
    card->resonance = update.resonance;
    dirty_ = true;
  }
}

std::string card_log_line(const wexa::DrawCard& card) {
  return fmt::format("[Wexa Painter] Card '{}' at ({}, {}) resonance={}", card.id,
                     format_f32(card.x), format_f32(card.y), format_f32(card.resonance));
}

std::vector<std::uint8_t> pack_instances(const std::vector<CardInstance>& cards) {
  std::vector<std::uint8_t> out(cards.size() * kInstanceBytes);
  std::uint8_t* at = out.data();
  for (const auto& card : cards) {
    // Eight floats fill the 32 bytes of kInstanceBytes. The card pipeline's attributes rely on
    // this order.
    const float fields[8] = {card.offset[0], card.offset[1], card.scale[0], card.scale[1],
                             card.color[0],  card.color[1],  card.color[2], card.resonance};
    for (float f : fields) {
      put_f32(at, f);
      at += 4;
    }
  }
  return out;
}

std::array<std::uint8_t, kUniformBytes> pack_uniforms(const GlobalUniforms& uniforms) {
  std::array<std::uint8_t, kUniformBytes> out{};
  put_f32(out.data(), uniforms.time);
  put_f32(out.data() + 4, uniforms.width);
  put_f32(out.data() + 8, uniforms.height);
  // Pads three floats to the 16 bytes of kUniformBytes.
  put_f32(out.data() + 12, 0.0f);
  return out;
}

std::array<std::uint8_t, sizeof(kCardVertices)> pack_vertices() {
  std::array<std::uint8_t, sizeof(kCardVertices)> out{};
  for (std::size_t i = 0; i < kCardVertices.size(); ++i)
    put_f32(out.data() + 4 * i, kCardVertices[i]);
  return out;
}

std::array<std::uint8_t, sizeof(kCardIndices)> pack_indices() {
  std::array<std::uint8_t, sizeof(kCardIndices)> out{};
  for (std::size_t i = 0; i < kCardIndices.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(kCardIndices[i]);
    out[2 * i + 1] = static_cast<std::uint8_t>(kCardIndices[i] >> 8);
  }
  return out;
}

}  // namespace ovex::painter
