/*
 * Checks the optimizer on programs parsed from script text: how it rewrites them, which results it
 * caches and what it estimates from them. Rewriting and estimating are static and need a parsed
 * program alone, while the cache tests keep one optimizer across calls, because its entries and
 * pass count carry over. The caller supplies both the hash and the script text, and a cached
 * program is served only when both match. A hit is recognised by its log line, so the cache tests
 * hold a capture sink while they call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acl/interpreter.h"
#include "core/log.h"
#include "wexa/optimizer.h"

namespace ovex::wexa {
namespace {

acl::Program parse(const std::string& script) {
  return acl::AclInterpreter::parse(script);
}

// Empty input gives the FNV offset basis unchanged, as no byte is mixed in.
TEST(Fnv1a, KnownValues) {
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ULL);
}

// Equal neighbouring gates on one target fuse in pairs, so three H give one H_FUSED and a leftover
// H. Parameters add up, 1 + 2.5 = 3.5, and a missing one counts as zero beside a given one. Gates
// inside an if block stay apart. The unmeasured r goes when s is measured, but both registers stay
// when nothing is measured.
TEST(Optimizer, RewritesFusionAndUnmeasuredRegisters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\u29C8 q \"H\" \u29C8 q \"H\" \u29C8 q \"H\"",
       "[GateOp { target: \"q\", gate: \"H_FUSED\", param: None }, "
       "GateOp { target: \"q\", gate: \"H\", param: None }]"},
      {"\u29C8 q \"P\" 1 \u29C8 q \"P\" 2.5",
       "[GateOp { target: \"q\", gate: \"P_FUSED\", param: Some(3.5) }]"},
      {"\u29C8 q \"P\" \u29C8 q \"P\" 2",
       "[GateOp { target: \"q\", gate: \"P_FUSED\", param: Some(2.0) }]"},
      {"\u29C8 q \"P\" 2 \u29C8 q \"P\"",
       "[GateOp { target: \"q\", gate: \"P_FUSED\", param: Some(2.0) }]"},
      {"\u29C8 q \"P\" \u29C8 r \"P\"",
       "[GateOp { target: \"q\", gate: \"P\", param: None }, GateOp { target: \"r\", gate: \"P\", "
       "param: None }]"},
      {"\u29C8 q \"P\" \u29C8 q \"H\"",
       "[GateOp { target: \"q\", gate: \"P\", param: None }, GateOp { target: \"q\", gate: \"H\", "
       "param: None }]"},
      {"if x { \u29C8 q \u29C8 q }",
       "[IfStmt { condition: IdentExpr(\"x\"), then_block: [GateOp { target: \"q\", gate: "
       "\"IDENTITY\", param: None }, GateOp { target: \"q\", gate: \"IDENTITY\", param: None }], "
       "else_block: None }]"},
      {"\u25EC r \u25EC s \u27D3 s",
       "[SuperposeOp { name: \"s\", qubits: 3 }, MeasureOp { target: \"s\" }]"},
      {"\u25EC r \u25EC s",
       "[SuperposeOp { name: \"r\", qubits: 3 }, SuperposeOp { name: \"s\", qubits: 3 }]"},
      {"\u25EC r if x { \u27D3 r }",
       "[SuperposeOp { name: \"r\", qubits: 3 }, IfStmt { condition: IdentExpr(\"x\"), "
       "then_block: [MeasureOp { target: \"r\" }], else_block: None }]"},
  };
  for (const auto& [script, rewritten] : cases)
    EXPECT_EQ(acl::dump(UniversalOptimizationEngine::rewrite(parse(script))), rewritten) << script;
}

TEST(Optimizer, CacheServesOnlyTheSameText) {
  UniversalOptimizationEngine optimizer;
  log::CaptureSink capture;
  auto first = optimizer.optimize(parse("\u2625 a"), 42, "\u2625 a");
  EXPECT_EQ(acl::dump(first), "[EntangleOp { name: \"a\", partner: \"default\" }]");
  // Another text under the same hash is rewritten afresh and not cached.
  auto other = optimizer.optimize(parse("\u27D3 b"), 42, "\u27D3 b");
  EXPECT_EQ(acl::dump(other), "[MeasureOp { target: \"b\" }]");
  // Still one entry: the second text neither joined nor replaced the first under hash 42.
  EXPECT_EQ(optimizer.cache_size(), 1u);
  EXPECT_FALSE(capture.contains("Cache hit"));
  auto again = optimizer.optimize(parse("\u2625 a"), 42, "\u2625 a");
  EXPECT_EQ(acl::dump(again), acl::dump(first));
  // The log writes the hash in hex, so 42 appears as 2a.
  EXPECT_TRUE(capture.contains("[UOE] Cache hit for script 2a"));
  // A cache hit counts as a pass too.
  EXPECT_EQ(optimizer.pass_count(), 3u);
}

TEST(Optimizer, CacheKeepsTheNewestScriptsWithinItsBounds) {
  struct Case {
    std::size_t max_entries, max_bytes;
    std::vector<std::string> scripts;  // optimized in this order
    std::vector<std::string> kept;     // served from the cache afterwards
  };
  const std::string big(40, 'x');
  // Each big text is 41 bytes with its digit: two take 82 of the 90 bytes and a third would make
  // 123, so the oldest goes.
  const std::vector<Case> cases = {
      {2, 1000, {"\u2625 a", "\u2625 b", "\u2625 c"}, {"\u2625 b", "\u2625 c"}},
      // Room for two of the big texts at a time.
      {10, 90, {big + "1", big + "2", big + "3"}, {big + "2", big + "3"}},
      // A text bigger than the whole cache is not kept, and pushes nothing out.
      {10, 30, {"\u2625 a", big}, {"\u2625 a"}},
  };
  for (const auto& c : cases) {
    UniversalOptimizationEngine optimizer(c.max_entries, c.max_bytes);
    for (const auto& script : c.scripts)
      optimizer.optimize(parse(script), fnv1a_64(script), script);
    // Sizes are compared before the scripts are optimized again, since a miss below would add an
    // entry and change them.
    EXPECT_EQ(optimizer.cache_size(), c.kept.size());
    std::size_t bytes = 0;
    for (const auto& script : c.kept) bytes += script.size();
    EXPECT_EQ(optimizer.cached_bytes(), bytes);
    for (const auto& script : c.kept) {
      log::CaptureSink capture;
      optimizer.optimize(parse(script), fnv1a_64(script), script);
      EXPECT_TRUE(capture.contains("Cache hit")) << script;
    }
  }
}

TEST(Optimizer, AnalysisAndPrediction) {
  struct Case {
    std::string script;
    std::uint32_t qubits, gates, measurements, neural;
    double confidence;
    std::vector<std::string> next;
  };
  // The counts take in operations nested in functions, circuits and both branches of an if, but
  // not those inside let values, call arguments or return values. The prediction does not see a
  // gate inside an if: the last case still expects gate_application after its superposition. A
  // superposition without a size counts 3 qubits. Confidence is 0.5 in the cases where nothing was
  // counted.
  const std::vector<Case> cases = {
      {"\u25EC<2> q \u27D3 q", 2, 0, 1, 0, 0.85, {"gate_application", "neural_invoke"}},
      {"\u29C8 q \u25EC q", 3, 1, 0, 0, 0.85, {"measurement", "neural_invoke"}},
      {"x", 0, 0, 0, 0, 0.5, {"neural_invoke"}},
      {"fn f() { \u03A8 n } circuit c { \u29C8 q } if x { \u27D3 q } else { \u25EC<5> r }",
       5,
       1,
       1,
       1,
       0.85,
       {"neural_invoke"}},
      {"let r = \u25EC q f(\u29C8 q) return \u27D3 q", 0, 0, 0, 0, 0.5, {"neural_invoke"}},
      {"if x { \u29C8 q } \u25EC q", 3, 1, 0, 0, 0.85, {"gate_application", "neural_invoke"}},
  };
  for (const auto& c : cases) {
    auto program = parse(c.script);
    auto prediction = UniversalOptimizationEngine::analyze(program);
    EXPECT_EQ(prediction.qubits, c.qubits) << c.script;
    EXPECT_EQ(prediction.gates, c.gates) << c.script;
    EXPECT_EQ(prediction.measurements, c.measurements) << c.script;
    EXPECT_EQ(prediction.neural, c.neural) << c.script;
    EXPECT_EQ(prediction.total, c.qubits + c.gates + c.measurements + c.neural) << c.script;
    EXPECT_EQ(prediction.confidence, c.confidence) << c.script;
    EXPECT_EQ(UniversalOptimizationEngine::predict_next(program), c.next) << c.script;
  }
}

}  // namespace
}  // namespace ovex::wexa
