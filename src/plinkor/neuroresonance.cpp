/*
 * Simulates users as coupled phase oscillators. A user's interests fix the natural frequency, each
 * step moves the phases on and then sums them up as coherence and mean phase, and clustering cuts
 * the users, sorted by phase, into groups. Coherence and mean phase are refreshed only by a step,
 * so they lag behind an added or edited oscillator, whereas clusters are worked out from the
 * current phases.
 */
#include "plinkor/neuroresonance.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace ovex::plinkor {

namespace {

std::uint32_t thread_random() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<std::uint32_t>(generator());
}

}  // namespace

OscillatorState OscillatorState::create(float natural_frequency) {
  OscillatorState state;
  // The upper 24 bits fit a float exactly, so dividing by 2^24 gives an evenly spaced fraction
  // that stays below 1.
  const float fraction = static_cast<float>(thread_random() >> 8) / 16777216.0f;
  state.phase = fraction * kTwoPi;
  state.natural_frequency = natural_frequency;
  state.amplitude = 1.0f;
  state.last_update = now_utc();
  return state;
}

// For {0.2, 0.6} the mean is 0.4 and the deviation 0.2, so the result is 5 * 0.6 + 0.1 = 3.1.
// There is no lower limit: negative interests can give a negative frequency.
float natural_frequency_for(const std::vector<float>& interests) {
  // With no interests the spread is 0/0; the cap then applies, as it does for
  // any spread that is not a number.
  if (interests.empty()) return 9.9f + 0.1f;
  const float count = static_cast<float>(interests.size());
  float sum = 0.0f;
  for (float x : interests) sum = sum + x;
  const float mean_term = 5.0f * (sum / count);
  float running_mean = 0.0f;
  float squares = 0.0f;
  std::size_t position = 0;
  // Running form of the variance: `squares` gathers the squared distances from the mean, here 0
  // and then 0.2 * 0.4 = 0.08. Reordering these operations would change the rounding.
  for (float x : interests) {
    const float i = static_cast<float>(++position);
    const float delta = x - running_mean;
    running_mean = running_mean + delta / i;
    squares = std::fmaf(x - running_mean, delta, squares);
  }
  const float deviation = std::sqrt(squares / count);
  const float raw = 5.0f * deviation + mean_term;
  // fmin returns its other argument when one is NaN, which is how the cap covers that case.
  return std::fmin(raw, 9.9f) + 0.1f;
}

NeuralOscillator NeuralOscillator::create(Uuid user_id, std::vector<float> interests) {
  NeuralOscillator oscillator;
  oscillator.state = OscillatorState::create(natural_frequency_for(interests));
  oscillator.interests = std::move(interests);
  oscillator.user_id = user_id;
  return oscillator;
}

void NeuralOscillator::update(float dt, const UuidMap<NeuralOscillator>& network) {
  float coupling = 0.0f;
  for (const auto& [other_id, entry] : couplings) {
    auto other = network.find(other_id);
    if (other == network.end()) continue;
    const float pull = entry.strength * std::sin(other->second.state.phase - state.phase);
    coupling = coupling + pull;
  }
  const float advance = dt * (coupling + state.natural_frequency);
  // fmod keeps the sign of its input, so a negative phase is lifted by one turn. For a tiny
  // negative value that sum can round to kTwoPi itself.
  float phase = std::fmod(state.phase + advance, kTwoPi);
  if (phase < 0.0f) phase = phase + kTwoPi;
  state.phase = phase;
  state.last_update = now_utc();
}

void NeuroResonanceNetwork::add_oscillator(NeuralOscillator oscillator) {
  const Uuid id = oscillator.user_id;
  oscillators_.insert_or_assign(id, std::move(oscillator));
}

void NeuroResonanceNetwork::step(float dt) {
  // The ids are copied first because the loop takes nodes out of the map and puts them back, which
  // would upset a walk over the map itself.
  std::vector<Uuid> ids;
  ids.reserve(oscillators_.size());
  for (const auto& [id, oscillator] : oscillators_) ids.push_back(id);
  // Sequential: each oscillator sees the phases already advanced in this step.
  for (const Uuid& id : ids) {
    // While its node is out, an oscillator cannot find itself in the network, so a coupling to its
    // own id has no effect.
    auto node = oscillators_.extract(id);
    node.mapped().update(dt, oscillators_);
    oscillators_.insert(std::move(node));
  }
  if (oscillators_.empty()) {
    coherence_ = 0.0f;
    mean_phase_ = 0.0f;
    return;
  }
  float sines = 0.0f;
  float cosines = 0.0f;
  for (const auto& [id, oscillator] : oscillators_) {
    sines = sines + std::sin(oscillator.state.phase);
    cosines = cosines + std::cos(oscillator.state.phase);
  }
  const float n = static_cast<float>(oscillators_.size());
  const float s = sines / n;
  const float c = cosines / n;
  const float cc = c * c;
  const float ss = s * s;
  // This is the length of the average unit vector: 1 when all phases agree, near 0 when they
  // cancel out. Phases 0 and π/2 give s = c = 0.5, a coherence of about 0.71 and a mean phase of
  // π/4.
  coherence_ = std::sqrt(cc + ss);
  mean_phase_ = std::atan2(s, c);
}

std::map<std::uint64_t, std::vector<Uuid>> NeuroResonanceNetwork::get_community_clusters(
    std::uint64_t k) const {
  std::vector<std::pair<Uuid, float>> by_phase;
  by_phase.reserve(oscillators_.size());
  for (const auto& [id, oscillator] : oscillators_)
    by_phase.emplace_back(id, oscillator.state.phase);
  // A plain `<` on NaN would break the ordering that sorting requires.
  std::stable_sort(by_phase.begin(), by_phase.end(), [](const auto& a, const auto& b) {
    const bool a_nan = std::isnan(a.second), b_nan = std::isnan(b.second);
    if (a_nan != b_nan) return !a_nan;
    return !a_nan && a.second < b.second;
  });
  std::map<std::uint64_t, std::vector<Uuid>> clusters;
  const std::uint64_t count = by_phase.size();
  // Ten users with k = 3 make chunks of 3, and the tenth, at index 3, is pulled back into cluster
  // 2, which then holds four. With k = 0 everyone lands in cluster 0; with k above the user count
  // there are only as many clusters as users.
  const std::uint64_t chunk = std::max<std::uint64_t>(count / std::max<std::uint64_t>(k, 1), 1);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t index = i / chunk;
    if (k > 0) index = std::min(index, k - 1);
    clusters[index].push_back(by_phase[i].first);
  }
  return clusters;
}

}  // namespace ovex::plinkor
