/*
 * Checks training, statistics and resonance of the neural engine against numbers worked out by
 * hand. Training takes the mean weight of a user's interactions as fitness, moves the learning
 * rate toward it within bounds and raises the generation by one. Statistics and resonance then
 * read the genome that training has stored for the user. Several results are compared as JSON
 * text, which also pins how 32-bit floats are written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "plinkor/neural.h"
#include "test_support.h"

namespace ovex::plinkor {
namespace {

std::vector<Interaction> of(std::initializer_list<InteractionType> types) {
  std::vector<Interaction> out;
  for (auto type : types)
    out.push_back({Uuid::new_v4(), type, std::nullopt, testing::at("2024-01-01T00:00:00Z")});
  return out;
}

// Comparing the written form avoids mixing float and double: 0.55 as a double literal is not equal
// to the nearest float.
std::string f32_text(float value) {
  return dump(f32_json(value));
}

TEST(NeuralEngine, TrainingFollowsTheWorkedExample) {
  NeuralEngine engine;
  const Uuid user = Uuid::new_v4();
  // A view weighs 0.1 and a share 1.0, so the fitness is 1.1 / 2 = 0.55. The rate starts at 0.01
  // and becomes 0.01 × 0.9 + 0.1 × 0.55 = 0.064.
  NeuralGenome first =
      engine.train_profile(user, of({InteractionType::View, InteractionType::Share})).value();
  EXPECT_EQ(first.generation, 1u);
  EXPECT_EQ(f32_text(first.fitness), "0.55");
  EXPECT_EQ(f32_text(first.cognitive_params.at("learning_rate")), "0.064");
  EXPECT_EQ(engine.get_stats(user)->generation, 1u);

  // The second round starts from the stored rate: 0.064 × 0.9 + 0.055 = 0.1126, which the upper
  // bound cuts to 0.1.
  NeuralGenome second =
      engine.train_profile(user, of({InteractionType::View, InteractionType::Share})).value();
  EXPECT_EQ(second.generation, 2u);
  EXPECT_EQ(f32_text(second.cognitive_params.at("learning_rate")), "0.1");
  // Training leaves the architecture and the plasticity alone. The comparison relies on
  // `new_random` giving the same architecture at each call.
  EXPECT_EQ(second.brain_architecture, NeuralGenome::new_random().brain_architecture);
  EXPECT_EQ(second.cognitive_params.at("plasticity"), 0.5f);
}

TEST(NeuralEngine, LearningRateStaysInsideItsBounds) {
  struct Case {
    std::vector<Interaction> interactions;
    const char* fitness;
    const char* rate;
  };
  // Fifty copies of one interaction: the mean keeps the fitness at 1.0 whatever their number, and
  // 0.009 + 0.1 = 0.109 runs into the upper bound.
  std::vector<Interaction> shares(50, of({InteractionType::Share})[0]);
  const Case cases[] = {
      {shares, "1.0", "0.1"},
      // 0.01 × 0.9 + 0.1 × 0.1 in 32-bit floats.
      {of({InteractionType::View}), "0.1", "0.019000001"},
      {of({InteractionType::Click, InteractionType::Vote, InteractionType::Comment}), "0.5",
       "0.059"},
      // No interactions: fitness 0 and the rate only decays, so nothing turns NaN.
      {{}, "0.0", "0.009"},
  };
  for (const auto& c : cases) {
    // A new engine for each row; a shared one would do no harm to fresh users, but this keeps the
    // rows fully apart.
    NeuralEngine engine;
    NeuralGenome genome = engine.train_profile(Uuid::new_v4(), c.interactions).value();
    EXPECT_EQ(f32_text(genome.fitness), c.fitness);
    EXPECT_EQ(f32_text(genome.cognitive_params.at("learning_rate")), c.rate);
    EXPECT_EQ(genome.generation, 1u);
  }

  NeuralEngine engine;
  const Uuid idle = Uuid::new_v4();
  // Each empty round multiplies the rate by 0.9. From 0.01 it would fall below 0.001 in round 22,
  // where the lower bound holds it, while the generation goes on counting to 100.
  for (int i = 0; i < 100; ++i) {
    auto trained = engine.train_profile(idle, {});
    ASSERT_TRUE(trained) << trained.error();
  }
  auto stats = engine.get_stats(idle);
  EXPECT_EQ(stats->learning_rate, 0.001f);
  EXPECT_EQ(stats->generation, 100u);
  EXPECT_EQ(stats->fitness, 0.0f);
}

TEST(NeuralEngine, StatsOfTheStartingGenome) {
  NeuralEngine engine;
  const Uuid user = Uuid::new_v4();
  // A user without training has no statistics; the first training creates the genome.
  EXPECT_FALSE(engine.get_stats(user));
  auto trained = engine.train_profile(user, of({InteractionType::Share}));
  ASSERT_TRUE(trained) << trained.error();
  auto stats = engine.get_stats(user);
  ASSERT_TRUE(stats);
  // One share moves the rate from 0.01 to its bound of 0.1 and the fitness to 1.0. The exact text
  // also fixes the order of the keys.
  EXPECT_EQ(dump(to_json(*stats)),
            R"({"total_neurons":200,"total_synapses":50,"avg_firing_rate":0.3,)"
            R"("learning_rate":0.1,"exploration_rate":0.3,"generation":1,"fitness":1.0})");
}

TEST(NeuralEngine, ResonanceComparesSharedParameters) {
  NeuralEngine engine;
  const Uuid viewer = Uuid::new_v4(), sharer = Uuid::new_v4(), stranger = Uuid::new_v4();
  for (const auto& [user, kind] :
       {std::pair{viewer, InteractionType::View}, std::pair{sharer, InteractionType::Share}}) {
    auto trained = engine.train_profile(user, of({kind}));
    ASSERT_TRUE(trained) << trained.error();
  }
  EXPECT_EQ(engine.calculate_resonance(viewer, viewer), 1.0f);
  // A user without a genome gives 0 on either side of the comparison, not an error.
  EXPECT_EQ(engine.calculate_resonance(viewer, stranger), 0.0f);
  EXPECT_EQ(engine.calculate_resonance(stranger, viewer), 0.0f);
  // The rates are 0.019 after a view and 0.1 after a share, so they differ by 0.081 and agree by
  // 0.919. The other two parameters are equal and count 1 each, which makes the mean about 0.973.
  EXPECT_NEAR(engine.calculate_resonance(viewer, sharer), (0.919f + 2.0f) / 3.0f, 1e-6);
  EXPECT_FALSE(engine.get_stats(stranger)) << "resonance never creates a profile";
}

TEST(NeuralGenome, JsonKeepsItsKeyOrder) {
  NeuralGenome genome;
  genome.brain_architecture = {{"cortex", 100}};
  genome.connectivity = {{"cortex_cortex", 0.25f}};
  genome.cognitive_params = {{"learning_rate", 0.01f}};
  genome.generation = 3;
  // JSON has no NaN, so this fitness must be written as null.
  genome.fitness = std::nanf("");
  EXPECT_EQ(dump(to_json(genome)),
            R"({"brain_architecture":{"cortex":100},"connectivity":{"cortex_cortex":0.25},)"
            R"("cognitive_params":{"learning_rate":0.01},"generation":3,"fitness":null})");
}

}  // namespace
}  // namespace ovex::plinkor
