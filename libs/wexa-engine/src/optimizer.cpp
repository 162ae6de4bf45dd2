/*
 * Turns a script's text into a cache key, rewrites its parsed program and remembers the result,
 * and gives rough operation counts for logging. optimize is the way in: it looks up the hash,
 * falls back to rewrite on a miss, and lets remember store what came out. The map holds the
 * entries and a queue holds their hashes in order of insertion; both must change together, along
 * with the byte total, or eviction goes wrong. The counting and prediction functions are static
 * and touch none of that state.
 */
#include "wexa/optimizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/log.h"

namespace ovex::wexa {

namespace {
constexpr const char* kLogTarget = "wexa_engine";
}

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // Read as unsigned char: a signed byte above 0x7f would be sign-extended and flip the upper bits
  // of the hash too.
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Works in two passes over the top-level nodes: the first fuses neighbouring gates, the second
// drops registers. Blocks nested inside functions, circuits or branches are copied as they are.
acl::Program UniversalOptimizationEngine::rewrite(const acl::Program& program) {
  acl::Program fused;
  fused.reserve(program.size());
  for (std::size_t j = 0; j < program.size();) {
    if (j + 1 < program.size() && program[j].is<acl::GateOp>() &&
        program[j + 1].is<acl::GateOp>()) {
      const auto& first = program[j].as<acl::GateOp>();
      const auto& second = program[j + 1].as<acl::GateOp>();
      if (first.target == second.target && first.gate == second.gate) {
        acl::GateOp merged{first.target, first.gate + "_FUSED", std::nullopt};
        // Parameters add up when both gates have one, so 0.5 and 0.25 give 0.75; otherwise the one
        // present, if any, is kept.
        if (first.param && second.param)
          merged.param = *first.param + *second.param;
        else if (first.param)
          merged.param = first.param;
        else
          merged.param = second.param;
        fused.emplace_back(std::move(merged));
        // Steps past both gates, and the merged one is not compared again: three equal gates
        // become one fused gate followed by a plain one.
        j += 2;
        continue;
      }
    }
    fused.push_back(program[j]);
    ++j;
  }

  std::set<std::string> measured;
  for (const auto& node : fused)
    if (node.is<acl::MeasureOp>()) measured.insert(node.as<acl::MeasureOp>().target);
  // With no measurement at the top level there is nothing to judge registers by, so all of them
  // stay.
  if (measured.empty()) return fused;
  acl::Program kept;
  kept.reserve(fused.size());
  for (auto& node : fused) {
    if (node.is<acl::SuperposeOp>() && !measured.contains(node.as<acl::SuperposeOp>().name))
      continue;
    kept.push_back(std::move(node));
  }
  return kept;
}

acl::Program UniversalOptimizationEngine::optimize(acl::Program program, std::uint64_t hash,
                                                   std::string_view script) {
  ++pass_count_;
  auto cached = cache_.find(hash);
  if (cached != cache_.end() && cached->second.script == script) {
    log::info(kLogTarget, "[UOE] Cache hit for script {:x}", hash);
    return cached->second.program;
  }
  acl::Program result = rewrite(program);
  // `cached` is still valid here because rewrite does not touch the cache. If it points at an
  // entry, that entry belongs to another text with the same hash and stays.
  if (cached == cache_.end()) remember(hash, script, result);
  log::info(kLogTarget, "[UOE] Optimization pass #{} complete for {:x}", pass_count_, hash);
  return result;
}

void UniversalOptimizationEngine::remember(std::uint64_t hash, std::string_view script,
                                           const acl::Program& program) {
  // A script bigger than the whole cache would only push everything else out.
  if (script.size() > max_bytes_ || max_entries_ == 0) return;
  // Evicts in order of insertion; a hit does not renew an entry. With a limit of 100 bytes, 90
  // cached and a 20-byte script, entries go until at most 80 bytes remain. The early return above
  // ensures the script fits once the queue is empty.
  while (!order_.empty() &&
         (cache_.size() >= max_entries_ || cached_bytes_ + script.size() > max_bytes_)) {
    auto oldest = cache_.find(order_.front());
    // The size has to be taken off before the erase, which destroys the entry it is read from.
    cached_bytes_ -= oldest->second.script.size();
    cache_.erase(oldest);
    order_.pop_front();
  }
  cache_.emplace(hash, Entry{std::string(script), program});
  order_.push_back(hash);
  cached_bytes_ += script.size();
}

void UniversalOptimizationEngine::count_ops(const std::vector<acl::AstNode>& nodes,
                                            ResourcePrediction& counters) {
  for (const auto& node : nodes) {
    if (node.is<acl::SuperposeOp>()) {
      counters.qubits += node.as<acl::SuperposeOp>().qubits;
    } else if (node.is<acl::GateOp>()) {
      ++counters.gates;
    } else if (node.is<acl::MeasureOp>()) {
      ++counters.measurements;
    } else if (node.is<acl::NeuralOp>()) {
      ++counters.neural;
    } else if (node.is<acl::FnDef>()) {
      // A body counts once where it is defined, however often it is called.
      count_ops(node.as<acl::FnDef>().body, counters);
    } else if (node.is<acl::CircuitDef>()) {
      count_ops(node.as<acl::CircuitDef>().body, counters);
    } else if (node.is<acl::IfStmt>()) {
      const auto& statement = node.as<acl::IfStmt>();
      count_ops(statement.then_block, counters);
      // Both branches are added, though a run takes only one, so the totals can exceed what is
      // executed.
      if (statement.else_block) count_ops(*statement.else_block, counters);
    }
  }
}

ResourcePrediction UniversalOptimizationEngine::analyze(const acl::Program& program) {
  ResourcePrediction counters;
  count_ops(program, counters);
  counters.total = counters.qubits + counters.gates + counters.measurements + counters.neural;
  counters.confidence = counters.total == 0 ? 0.5 : 0.85;
  return counters;
}

// Looks at top-level nodes only. Gates outweigh superpositions: a program with both yields
// "measurement", then "neural_invoke", which is always last.
std::vector<std::string> UniversalOptimizationEngine::predict_next(const acl::Program& program) {
  const auto has = [&](auto predicate) {
    return std::any_of(program.begin(), program.end(), predicate);
  };
  const bool superposes = has([](const acl::AstNode& n) { return n.is<acl::SuperposeOp>(); });
  const bool gates = has([](const acl::AstNode& n) { return n.is<acl::GateOp>(); });
  std::vector<std::string> next;
  if (superposes && !gates)
    next.push_back("gate_application");
  else if (gates)
    next.push_back("measurement");
  next.push_back("neural_invoke");
  return next;
}

}  // namespace ovex::wexa
