/*
 * Keeps one interest profile per user. Training turns the average weight of a list of interactions
 * into a fitness, which then moves the learning rate, while the resonance and statistics queries
 * only read what is stored. All of them share the map genomes_, and nothing here locks it, so a
 * caller has to keep training apart from the other calls. The JSON writer and reader are a pair:
 * profiles read back can seed the engine through its constructor.
 */
#include "plinkor/neural.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ipc/arg_reader.h"

namespace ovex::plinkor {

namespace {

// Truncation toward zero that pins out-of-range values instead of overflowing:
// negative and NaN give 0, too large gives the largest value.
std::uint64_t saturating_u64(float value) {
  // Written as a negated test because NaN compares false with everything, so it leaves here
  // together with zero and the negatives.
  if (!(value > 0.0f)) return 0;
  // The literal is 2^64, which a float holds exactly, unlike the integer maximum one below it.
  // Converting a float this large would be undefined behaviour.
  if (value >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

// Nothing is drawn at random: two calls give equal genomes. The engine later looks up
// "learning_rate" and "exploration" by these exact keys, while "plasticity" only counts when two
// profiles are compared.
NeuralGenome NeuralGenome::new_random() {
  NeuralGenome genome;
  genome.brain_architecture = {
      {"cortex", 100}, {"hippocampus", 30}, {"amygdala", 20}, {"cerebellum", 50}};
  genome.connectivity = {
      {"cortex_hippocampus", 0.3f}, {"cortex_amygdala", 0.2f}, {"hippocampus_cortex", 0.25f}};
  genome.cognitive_params = {{"learning_rate", 0.01f}, {"plasticity", 0.5f}, {"exploration", 0.3f}};
  genome.generation = 0;
  genome.fitness = 0.0f;
  return genome;
}

Json to_json(const NeuralGenome& genome) {
  Json out = Json::object();
  Json architecture = Json::object();
  for (const auto& [region, neurons] : genome.brain_architecture) architecture[region] = neurons;
  Json connectivity = Json::object();
  for (const auto& [pair, weight] : genome.connectivity) connectivity[pair] = f32_json(weight);
  Json params = Json::object();
  for (const auto& [name, value] : genome.cognitive_params) params[name] = f32_json(value);
  out["brain_architecture"] = std::move(architecture);
  out["connectivity"] = std::move(connectivity);
  out["cognitive_params"] = std::move(params);
  out["generation"] = genome.generation;
  out["fitness"] = f32_json(genome.fitness);
  return out;
}

namespace {

// Stops at the first entry that `read` rejects, and the error names both the map and the key, as
// in "connectivity cortex_amygdala: ...". `read` takes a pointer because the same readers also
// serve the single fields in read_genome.
template <class Number, class Read>
Result<std::unordered_map<std::string, Number>> read_number_map(const Json& value,
                                                                std::string_view what, Read read) {
  if (!value.is_object()) return fail(std::string(what) + " is not an object");
  std::unordered_map<std::string, Number> out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto number = read(&it.value());
    if (!number) return fail(fmt::format("{} {}: {}", what, it.key(), number.error()));
    out[it.key()] = *number;
  }
  return out;
}

// The pointer leads into `value`, so it is good only while that object lives and stays unchanged.
const Json* member(const Json& value, std::string_view key) {
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

Result<NeuralGenome> read_genome(const Json& value) {
  if (!value.is_object()) return fail("a profile is not an object");
  constexpr std::string_view kKeys[] = {"brain_architecture", "connectivity", "cognitive_params",
                                        "generation", "fitness"};
  // Checking all five keys first lets the code below dereference member() without a null test.
  // Unknown extra keys are ignored.
  for (auto key : kKeys)
    if (!member(value, key)) return fail(ipc::missing_field(key));
  NeuralGenome genome;
  auto architecture = read_number_map<std::uint64_t>(*member(value, kKeys[0]), kKeys[0],
                                                     ipc::ArgReader<std::uint64_t>::read);
  if (!architecture) return fail(architecture.error());
  auto connectivity =
      read_number_map<float>(*member(value, kKeys[1]), kKeys[1], ipc::ArgReader<float>::read);
  if (!connectivity) return fail(connectivity.error());
  auto params =
      read_number_map<float>(*member(value, kKeys[2]), kKeys[2], ipc::ArgReader<float>::read);
  if (!params) return fail(params.error());
  auto generation = ipc::ArgReader<std::uint32_t>::read(member(value, kKeys[3]));
  if (!generation) return fail("generation: " + generation.error());
  auto fitness = ipc::ArgReader<float>::read(member(value, kKeys[4]));
  if (!fitness) return fail("fitness: " + fitness.error());
  genome.brain_architecture = std::move(*architecture);
  genome.connectivity = std::move(*connectivity);
  genome.cognitive_params = std::move(*params);
  genome.generation = *generation;
  genome.fitness = *fitness;
  return genome;
}

// The weights run from 0.1 to 1.0, so the mean of a non-empty list stays in that range too. The
// final return only serves a value that is none of the enumerators.
float interaction_weight(InteractionType type) {
  switch (type) {
    case InteractionType::View:
      return 0.1f;
    case InteractionType::Click:
      return 0.3f;
    case InteractionType::Vote:
      return 0.5f;
    case InteractionType::Comment:
      return 0.7f;
    case InteractionType::Share:
      return 1.0f;
  }
  return 0.0f;
}

// A null keeper is allowed; trainings then live only in this object.
NeuralEngine::NeuralEngine(UuidMap<NeuralGenome> genomes, std::shared_ptr<ProfileKeeper> keeper)
    : genomes_(std::move(genomes)), keeper_(std::move(keeper)) {}

Result<NeuralGenome> NeuralEngine::train_profile(Uuid user_id,
                                                 std::vector<Interaction> interactions) {
  auto stored = genomes_.find(user_id);
  NeuralGenome genome = stored != genomes_.end() ? stored->second : NeuralGenome::new_random();
  // At the largest value the counter stays put, since wrapping would make an old profile look new.
  if (genome.generation < std::numeric_limits<std::uint32_t>::max()) ++genome.generation;
  float fitness = 0.0f;
  if (!interactions.empty()) {
    float sum = 0.0f;
    for (const auto& interaction : interactions)
      sum = sum + interaction_weight(interaction.interaction_type);
    fitness = sum / static_cast<float>(interactions.size());
  }
  genome.fitness = fitness;
  // Repeated training pulls the rate toward the fitness, but not above 0.1. An empty list takes a
  // tenth off it, down to 0.001 at the lowest. A profile read back without this key trains without
  // one; it is not added.
  if (auto rate = genome.cognitive_params.find("learning_rate");
      rate != genome.cognitive_params.end()) {
    const float kept = rate->second * 0.9f;
    const float learned = fitness * 0.1f;
    rate->second = std::clamp(kept + learned, 0.001f, 0.1f);
  }
  if (keeper_) {
    auto kept = keeper_->keep_profile(user_id, genome);
    if (!kept) return fail(kept.error());
  }
  genomes_[user_id] = genome;
  return genome;
}

// Averages 1 - |difference| over the parameters both users have. If only the learning rates
// differ, 0.01 against 0.064, the result is (0.946 + 1 + 1) / 3, about 0.98. An unknown user or no
// common name gives 0, and values more than 1 apart contribute a negative term.
float NeuralEngine::calculate_resonance(Uuid a, Uuid b) const {
  auto first = genomes_.find(a);
  auto second = genomes_.find(b);
  if (first == genomes_.end() || second == genomes_.end()) return 0.0f;
  float sum = 0.0f;
  std::size_t shared = 0;
  for (const auto& [name, value] : first->second.cognitive_params) {
    auto other = second->second.cognitive_params.find(name);
    if (other == second->second.cognitive_params.end()) continue;
    const float closeness = 1.0f - std::fabs(value - other->second);
    sum = sum + closeness;
    ++shared;
  }
  if (shared == 0) return 0.0f;
  return sum / static_cast<float>(shared);
}

std::optional<NeuralStats> NeuralEngine::get_stats(Uuid user_id) const {
  auto found = genomes_.find(user_id);
  if (found == genomes_.end()) return std::nullopt;
  const NeuralGenome& genome = found->second;
  NeuralStats stats;
  for (const auto& [region, neurons] : genome.brain_architecture) {
    // Adding no more than the remaining room pins the total at the maximum instead of letting it
    // wrap.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - stats.total_neurons;
    stats.total_neurons += std::min(neurons, room);
  }
  float weights = 0.0f;
  for (const auto& [pair, weight] : genome.connectivity) weights = weights + weight;
  // An empty map gives 0/0 here, which the conversion below turns into 0.
  const float mean_weight = weights / static_cast<float>(genome.connectivity.size());
  // For the starting genome this is a mean weight of 0.25 times 200 neurons, about 50 synapses.
  const float synapses = mean_weight * static_cast<float>(stats.total_neurons);
  stats.total_synapses = saturating_u64(synapses);
  stats.avg_firing_rate = 0.3f;
  auto rate = genome.cognitive_params.find("learning_rate");
  // The fallbacks here and for exploration equal the starting values in new_random, so a profile
  // lacking the key reports what a new one would.
  stats.learning_rate = rate == genome.cognitive_params.end() ? 0.01f : rate->second;
  auto exploration = genome.cognitive_params.find("exploration");
  stats.exploration_rate =
      exploration == genome.cognitive_params.end() ? 0.3f : exploration->second;
  stats.generation = genome.generation;
  stats.fitness = genome.fitness;
  return stats;
}

}  // namespace ovex::plinkor
