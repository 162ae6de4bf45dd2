/*
 * Tests oscillators that stand for users: how interests set a frequency, how phases advance and
 * wrap, and how a network measures coherence and cuts its members into clusters by phase. Most
 * network tests set the phases by hand and step by zero, or not at all, so the arrangement under
 * test stays as it was built. Empty networks and phases that are not numbers must still give an
 * answer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plinkor/neuroresonance.h"

namespace ovex::plinkor {
namespace {

constexpr float kPi = 3.14159265f;

// Overwrites the phase and the frequency that `create` chose, so that with frequency 1 a step of
// `dt` advances the phase by `dt`.
NeuralOscillator at_phase(float phase, float frequency = 1.0f) {
  NeuralOscillator oscillator = NeuralOscillator::create(Uuid::new_v4(), {});
  oscillator.state.phase = phase;
  oscillator.state.natural_frequency = frequency;
  return oscillator;
}

TEST(NaturalFrequency, FollowsTheWorkedValues) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> interests;
    float expected;
  };
  // The finite rows fit min(5 × spread + 5 × mean, 9.9) + 0.1, with the standard deviation as
  // spread. Two values of 0.5 give 2.5 + 0.1 = 2.6; 1 and 3 give 15, cut to 9.9, so 10. There is
  // no lower bound, as -4.9 shows. `std::fmin` returns the other argument when one is NaN, which
  // agrees with the 10 expected for empty and infinite input.
  const Case cases[] = {
      {{0.5f, 0.5f}, 2.6f},
      {{1.0f, 3.0f}, 10.0f},
      {{-1.0f}, -4.9f},
      {{}, 10.0f},
      {{3e38f, -3e38f}, 10.0f},  // the spread overflows to infinity
      {{inf}, 10.0f},            // the spread is not a number
      {{0.0f, 1.0f, 2.0f}, std::fmin(5.0f * std::sqrt(2.0f / 3.0f) + 5.0f, 9.9f) + 0.1f},
  };
  for (const auto& c : cases)
    EXPECT_EQ(natural_frequency_for(c.interests), c.expected) << c.interests.size();
}

TEST(Oscillator, PhasesWrapIntoOneTurn) {
  struct Case {
    float dt;
    float expected;
  };
  // From phase 6, a step of 0.5 passes the full turn and lands near 0.217, and a step of -7 goes
  // below zero and comes back near 5.283. A plain remainder would leave the second one negative.
  for (auto [dt, expected] :
       {Case{0.5f, 6.5f - kTwoPi}, Case{-7.0f, -1.0f + kTwoPi}, Case{0.0f, 6.0f}}) {
    NeuralOscillator oscillator = at_phase(6.0f);
    oscillator.update(dt, {});
    EXPECT_NEAR(oscillator.state.phase, expected, 1e-5) << dt;
  }
  NeuralOscillator fresh = NeuralOscillator::create(Uuid::new_v4(), {0.2f, 0.4f});
  // The starting phase is checked by range alone, and a full turn itself is allowed.
  EXPECT_GE(fresh.state.phase, 0.0f);
  EXPECT_LE(fresh.state.phase, kTwoPi);
  EXPECT_EQ(fresh.state.amplitude, 1.0f);
  EXPECT_TRUE(fresh.couplings.empty());
}

TEST(Network, CoherenceOfSimpleArrangements) {
  NeuroResonanceNetwork empty;
  // With no members there is nothing to average; the result must be 0 and not the NaN of a
  // division by zero.
  empty.step(1.0f);
  EXPECT_EQ(empty.coherence(), 0.0f);
  EXPECT_EQ(empty.mean_phase(), 0.0f);

  NeuroResonanceNetwork single;
  single.add_oscillator(at_phase(4.0f));
  single.step(0.0f);
  EXPECT_NEAR(single.coherence(), 1.0f, 1e-6);
  // The mean phase is given as a signed angle: 4 becomes about -2.283, while the oscillator below
  // still holds 4.
  EXPECT_NEAR(single.mean_phase(), 4.0f - kTwoPi, 1e-5);
  EXPECT_EQ(single.oscillators().begin()->second.state.phase, 4.0f);

  // Half a turn apart, the two unit vectors cancel out, so their mean has length 0.
  NeuroResonanceNetwork opposite;
  opposite.add_oscillator(at_phase(0.5f));
  opposite.add_oscillator(at_phase(0.5f + kPi));
  opposite.step(0.0f);
  EXPECT_NEAR(opposite.coherence(), 0.0f, 1e-6);
}

TEST(Network, AddingForTheSameUserReplaces) {
  NeuroResonanceNetwork network;
  const Uuid user = Uuid::new_v4();
  network.add_oscillator(NeuralOscillator::create(user, {1.0f}));
  // The network holds one oscillator per user, and the interests of the later one must remain.
  network.add_oscillator(NeuralOscillator::create(user, {0.0f}));
  ASSERT_EQ(network.oscillators().size(), 1u);
  EXPECT_EQ(network.oscillators().at(user).interests, std::vector<float>{0.0f});
}

TEST(Network, ClustersCutThePhaseOrderIntoChunks) {
  NeuroResonanceNetwork network;
  std::vector<Uuid> by_phase;
  for (int i = 0; i < 10; ++i) {
    // Phases are added from 4.5 down to 0, the reverse of the expected order, and inserting at the
    // front makes `by_phase` ascending. The id must be copied before the oscillator is moved away.
    NeuralOscillator oscillator = at_phase(0.5f * static_cast<float>(9 - i));
    by_phase.insert(by_phase.begin(), oscillator.user_id);
    network.add_oscillator(std::move(oscillator));
  }
  // 10 / 3 gives chunks of three, and the last cluster takes the remaining member as well: 3, 3
  // and 4.
  auto three = network.get_community_clusters(3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0], std::vector<Uuid>(by_phase.begin(), by_phase.begin() + 3));
  EXPECT_EQ(three[1], std::vector<Uuid>(by_phase.begin() + 3, by_phase.begin() + 6));
  EXPECT_EQ(three[2], std::vector<Uuid>(by_phase.begin() + 6, by_phase.end()));

  EXPECT_EQ(network.get_community_clusters(1).at(0), by_phase);
  // Zero clusters is treated like one, which also avoids dividing by zero.
  EXPECT_EQ(network.get_community_clusters(0).at(0), by_phase);
  // Asking for more clusters than members gives one each, numbered 0 to 9, with no empty clusters.
  auto many = network.get_community_clusters(20);
  ASSERT_EQ(many.size(), 10u);
  EXPECT_EQ(many.rbegin()->first, 9u);
  EXPECT_TRUE(NeuroResonanceNetwork{}.get_community_clusters(3).empty());
}

TEST(Network, PhasesThatAreNotNumbersSortLast) {
  // NaN compares false with every number, so a plain `<` is no valid sort order once one is
  // present; the sort has to place such phases itself.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  NeuroResonanceNetwork network;
  std::vector<Uuid> ids;
  for (float phase : {nan, 2.0f, nan, 1.0f}) {
    NeuralOscillator oscillator = at_phase(phase);
    ids.push_back(oscillator.user_id);
    network.add_oscillator(std::move(oscillator));
  }
  auto clusters = network.get_community_clusters(4);
  ASSERT_EQ(clusters.size(), 4u);
  EXPECT_EQ(clusters[0], std::vector<Uuid>{ids[3]});
  EXPECT_EQ(clusters[1], std::vector<Uuid>{ids[1]});
  // The two NaN phases have no order between them, so their total is checked and not which id
  // comes first.
  EXPECT_EQ(clusters[2].size() + clusters[3].size(), 2u);

  // A step beyond the float range makes every phase NaN; stepping and clustering
  // still answer.
  network.step(std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(network.coherence()));
  // The cut depends on the number of members, so four of them still fill two clusters when no
  // phase can be compared.
  EXPECT_EQ(network.get_community_clusters(2).size(), 2u);
}

}  // namespace
}  // namespace ovex::plinkor
