/*
 * Checks the path from draw commands to the bytes meant for the GPU. Commands are taken from a
 * shared queue into a card list, which merges them by id and turns dirty when a card changes.
 * Packing then lays out uniforms, instances, vertices and indices in fixed byte orders, compared
 * here word by word. A test that looks at the dirty flag after a later batch first marks the list
 * clean, because a new list starts out dirty.
 */
#include "painter/card_list.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/log.h"
#include "painter/wexa_painter.h"
#include "support/run_task.h"

namespace ovex::painter {
namespace {

using wexa::DrawCard;
using wexa::UpdateCard;

DrawCard card(std::string id, float x, float y, std::array<float, 3> color, float resonance) {
  return DrawCard{std::move(id), x, y, color, resonance};
}

// The second "a" changes the existing entry in place: it takes the new position, colour and
// resonance but stays ahead of "b". The scale of 0.3 by 0.2 comes from the list, as the command
// carries none.
TEST(CardList, NewCardsKeepOrderOfFirstAppearanceAndTheCreationScale) {
  CardList list;
  list.apply({card("a", -0.6f, 0.3f, {0, 0.8f, 1}, 0.9f),
              card("b", 0.1f, -0.3f, {1, 0.8f, 0}, 1.0f), card("a", 0.5f, 0.5f, {1, 0, 0}, 0.2f)});
  ASSERT_EQ(list.cards().size(), 2u);
  EXPECT_EQ(list.cards()[0], (CardInstance{"a", {0.5f, 0.5f}, {0.3f, 0.2f}, {1, 0, 0}, 0.2f}));
  EXPECT_EQ(list.cards()[1], (CardInstance{"b", {0.1f, -0.3f}, {0.3f, 0.2f}, {1, 0.8f, 0}, 1.0f}));
}

// An update changes position and resonance and keeps the colour, while a redraw replaces the
// colour too. Ids must match exactly, so "A" and "a " do not find "a", and a batch that finds no
// card leaves the list clean.
TEST(CardList, UpdatesMoveKnownCardsAndIgnoreUnknownOnes) {
  struct Case {
    const char* name;
    std::vector<wexa::DrawCommand> commands;
    std::vector<CardInstance> expected;
    bool dirty_after_second_batch;
  };
  const std::vector<Case> cases = {
      {"update of a known card",
       {UpdateCard{"a", 0.2f, -0.4f, 0.1f}},
       {{"a", {0.2f, -0.4f}, {0.3f, 0.2f}, {0.8f, 0, 1}, 0.1f}},
       true},
      {"update of an unknown id",
       {UpdateCard{"zz", 0.2f, -0.4f, 0.1f}},
       {{"a", {0, 0}, {0.3f, 0.2f}, {0.8f, 0, 1}, 0.7f}},
       false},
      {"id compared byte for byte",
       {UpdateCard{"A", 0.2f, -0.4f, 0.1f}, UpdateCard{"a ", 0.2f, -0.4f, 0.1f}},
       {{"a", {0, 0}, {0.3f, 0.2f}, {0.8f, 0, 1}, 0.7f}},
       false},
      {"redraw of a known card",
       {DrawCard{"a", 0.4f, 0.4f, {0, 1, 0.5f}, 0.85f}},
       {{"a", {0.4f, 0.4f}, {0.3f, 0.2f}, {0, 1, 0.5f}, 0.85f}},
       true},
  };
  for (const auto& c : cases) {
    CardList list;
    list.apply({card("a", 0, 0, {0.8f, 0, 1}, 0.7f)});
    EXPECT_TRUE(list.dirty()) << c.name;
    // Without this the flag would still be set from the first batch and would say nothing about
    // the second.
    list.mark_clean();
    list.apply(c.commands);
    EXPECT_EQ(list.cards(), c.expected) << c.name;
    EXPECT_EQ(list.dirty(), c.dirty_after_second_batch) << c.name;
  }
}

TEST(CardList, AFreshListIsDirtySoTheFirstFrameSettlesTheBuffers) {
  CardList list;
  EXPECT_TRUE(list.dirty());
  EXPECT_TRUE(list.cards().empty());
}

// Three commands give one line: neither the update of a known card nor that of an unknown one is
// logged.
TEST(CardList, LogsEveryDrawCardButNoUpdate) {
  log::CaptureSink sink;
  CardList list;
  list.apply({card("acl-q-0", -0.6f, 0.3f, {0, 0.8f, 1}, 0.9f), UpdateCard{"acl-q-0", 0, 0, 1},
              UpdateCard{"nobody", 0, 0, 1}});
  auto lines = sink.messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[Wexa Painter] Card 'acl-q-0' at (-0.6, 0.3) resonance=0.9"),
            std::string::npos)
      << lines[0];
}

// Writes each word lowest byte first, so 0x3FC00000 (1.5 as a float) becomes 00 00 C0 3F.
std::vector<std::uint8_t> hex_words(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> out;
  for (auto w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  return out;
}

// Three floats and the zero word make 16 bytes. The words stand for 1.5, 1280 and 720.
TEST(Packing, UniformsAreTimeWidthHeightAndAZeroWordLittleEndian) {
  auto bytes = pack_uniforms({1.5f, 1280.0f, 720.0f});
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
            hex_words({0x3FC00000, 0x44A00000, 0x44340000, 0x00000000}));
}

// The order per card is offset x and y, scale x and y, red, green, blue, resonance. That is 32
// bytes a card, so a change of field order has to be matched by whatever reads the buffer.
TEST(Packing, InstancesAreEightFloatsPerCardInListOrder) {
  std::vector<CardInstance> cards = {
      {"x", {-0.6f, 0.3f}, {0.3f, 0.2f}, {0.0f, 0.8f, 1.0f}, 0.9f},
      {"y", {1.0f, -1.0f}, {0.3f, 0.2f}, {1.0f, 0.0f, 0.5f}, 0.0f},
  };
  EXPECT_EQ(pack_instances(cards), hex_words({0xBF19999A, 0x3E99999A, 0x3E99999A, 0x3E4CCCCD,
                                              0x00000000, 0x3F4CCCCD, 0x3F800000, 0x3F666666,  //
                                              0x3F800000, 0xBF800000, 0x3E99999A, 0x3E4CCCCD,
                                              0x3F800000, 0x00000000, 0x3F000000, 0x00000000}));
  EXPECT_TRUE(pack_instances({}).empty());
}

// Each of the four corners has a position and then a texture coordinate, 4 x 16 = 64 bytes. The
// second coordinate runs against y: the corner at y = -0.5 has 1 and the one at y = 0.5 has 0.
TEST(Packing, TheQuadIsSixtyFourBytesAndItsIndicesTwelve) {
  auto vertices = pack_vertices();
  EXPECT_EQ(std::vector<std::uint8_t>(vertices.begin(), vertices.end()),
            hex_words({0xBF000000, 0xBF000000, 0x00000000, 0x3F800000,  //
                       0x3F000000, 0xBF000000, 0x3F800000, 0x3F800000,  //
                       0x3F000000, 0x3F000000, 0x3F800000, 0x00000000,  //
                       0xBF000000, 0x3F000000, 0x00000000, 0x00000000}));
  auto indices = pack_indices();
  // Six 16-bit indices, low byte first: 0, 1, 2 and 0, 2, 3, two triangles that share the diagonal
  // from corner 0 to corner 2.
  EXPECT_EQ(std::vector<std::uint8_t>(indices.begin(), indices.end()),
            (std::vector<std::uint8_t>{0, 0, 1, 0, 2, 0, 0, 0, 2, 0, 3, 0}));
}

TEST(Intake, TakesEveryQueuedCommandInOrderAndEmptiesTheList) {
  // The order matters: the update of "a" takes effect only because its draw comes earlier in the
  // same batch. Taken first, it would name an unknown card and be dropped.
  auto list = std::make_shared<wexa::DrawCommandList>();
  test::run_here(list->append({card("a", 0, 0, {1, 0, 0}, 0.5f), UpdateCard{"a", 0.1f, 0.2f, 0.3f},
                               card("b", 0.5f, 0, {0, 1, 0}, 0.5f)}));
  CardList cards;
  EXPECT_TRUE(take_commands(*list, cards));
  ASSERT_EQ(cards.cards().size(), 2u);
  EXPECT_EQ(cards.cards()[0].offset, (std::array<float, 2>{0.1f, 0.2f}));
  EXPECT_EQ(cards.cards()[0].resonance, 0.3f);
  EXPECT_EQ(cards.cards()[1].id, "b");
  cards.mark_clean();
  // The queue is now empty. Taking from it still returns true, so the result does not tell whether
  // there were commands, and the list stays clean.
  EXPECT_TRUE(take_commands(*list, cards));
  EXPECT_FALSE(cards.dirty());
}

TEST(SurfaceErrors, KindsAreNamed) {
  EXPECT_EQ(surface_error_name(SurfaceError::Timeout), "Timeout");
  EXPECT_EQ(surface_error_name(SurfaceError::Outdated), "Outdated");
  EXPECT_EQ(surface_error_name(SurfaceError::Lost), "Lost");
  EXPECT_EQ(surface_error_name(SurfaceError::OutOfMemory), "OutOfMemory");
  EXPECT_EQ(surface_error_name(SurfaceError::Other), "Other");
}

}  // namespace
}  // namespace ovex::painter
