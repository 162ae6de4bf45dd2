#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/result.h"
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
// The form to_json writes, read back; every number must fit its field.
Result<NeuralGenome> read_genome(const Json& value);

// How much one interaction tells about a user's interest.
float interaction_weight(InteractionType type);

// Where trained profiles are kept beyond the process. A profile is handed over
// before the engine takes it up, so a training that cannot be kept changes nothing.
class ProfileKeeper {
 public:
  virtual ~ProfileKeeper() = default;
  virtual Result<void> keep_profile(Uuid user_id, const NeuralGenome& genome) = 0;
};

// Per-user interest profiles; 32-bit float arithmetic throughout.
class NeuralEngine {
 public:
  NeuralEngine() = default;
  // Starts from profiles kept earlier and keeps every new training with `keeper`.
  NeuralEngine(UuidMap<NeuralGenome> genomes, std::shared_ptr<ProfileKeeper> keeper);

  // Trains (creating the profile first when needed) and answers a copy of the
  // result. An empty list counts as fitness 0, so nothing stored turns into NaN.
  // Fails, leaving the profile as it was, when the keeper cannot keep it.
  Result<NeuralGenome> train_profile(Uuid user_id, std::vector<Interaction> interactions);
  float calculate_resonance(Uuid a, Uuid b) const;
  std::optional<NeuralStats> get_stats(Uuid user_id) const;

  const UuidMap<NeuralGenome>& genomes() const { return genomes_; }

 private:
  UuidMap<NeuralGenome> genomes_;
  std::shared_ptr<ProfileKeeper> keeper_;
};

}  // namespace ovex::plinkor
