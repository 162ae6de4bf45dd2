#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "plinkor/db.h"
#include "plinkor/models.h"

namespace ovex::plinkor {

struct NeuralGenome {
  std::unordered_map<std::string, std::uint64_t> brain_architecture;
  std::unordered_map<std::string, float> connectivity;
  std::unordered_map<std::string, float> cognitive_params;
  std::uint32_t generation = 0;
  float fitness = 0.0f;

  // The fixed starting genome every user's profile grows from.
  static NeuralGenome new_random();
};

Json to_json(const NeuralGenome& genome);

// How much one interaction tells about a user's interest.
float interaction_weight(InteractionType type);

// Per-user interest profiles; 32-bit float arithmetic throughout.
class NeuralEngine {
 public:
  // Trains (creating the profile first when needed) and answers a copy of the
  // result. An empty list counts as fitness 0, so nothing stored turns into NaN.
  NeuralGenome train_profile(Uuid user_id, std::vector<Interaction> interactions);
  float calculate_resonance(Uuid a, Uuid b) const;
  std::optional<NeuralStats> get_stats(Uuid user_id) const;

  const UuidMap<NeuralGenome>& genomes() const { return genomes_; }

 private:
  UuidMap<NeuralGenome> genomes_;
};

}  // namespace ovex::plinkor
