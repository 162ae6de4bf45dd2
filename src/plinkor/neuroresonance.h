#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "core/time.h"
#include "core/uuid.h"
#include "plinkor/db.h"

// Users as phase oscillators. All arithmetic is in 32-bit floats, operation by
// operation as written (this file is built without floating-point contraction),
// so that frequencies and phases come out the same on every machine.
namespace ovex::plinkor {

inline constexpr float kTwoPi = 6.2831855f;

struct OscillatorState {
  Timestamp last_update;
  float phase = 0.0f;  // radians in [0, 2π]
  float natural_frequency = 0.0f;
  float amplitude = 1.0f;

  // A uniformly random phase from the thread's generator.
  static OscillatorState create(float natural_frequency);
};

struct Coupling {
  float strength = 0.0f;
};

struct NeuralOscillator {
  OscillatorState state;
  UuidMap<Coupling> couplings;
  std::vector<float> interests;
  Uuid user_id;

  static NeuralOscillator create(Uuid user_id, std::vector<float> interests);

  // Advances this oscillator by dt; `network` holds the others.
  void update(float dt, const UuidMap<NeuralOscillator>& network);
};

// Natural frequency from an interest vector: 5 × (mean + standard deviation),
// capped at 10.0 (also when the spread overflows), 10.0 for no interests.
float natural_frequency_for(const std::vector<float>& interests);

class NeuroResonanceNetwork {
 public:
  void add_oscillator(NeuralOscillator oscillator);
  void step(float dt);
  // Cluster index -> user ids in ascending phase order; phases that are not
  // numbers sort after every real phase.
  std::map<std::uint64_t, std::vector<Uuid>> get_community_clusters(std::uint64_t k) const;

  float coherence() const { return coherence_; }
  float mean_phase() const { return mean_phase_; }
  const UuidMap<NeuralOscillator>& oscillators() const { return oscillators_; }
  UuidMap<NeuralOscillator>& oscillators() { return oscillators_; }

 private:
  UuidMap<NeuralOscillator> oscillators_;
  float mean_phase_ = 0.0f;
  float coherence_ = 0.0f;
};

}  // namespace ovex::plinkor
