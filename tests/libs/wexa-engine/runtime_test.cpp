/*
 * Runs ACL scripts through the whole runtime and checks the three things a run leaves behind: the
 * report text, the cards in the draw list and the log records. A script is parsed, rewritten by
 * the optimizer and interpreted, and the outputs are then turned into draw commands for a painter
 * to drain. Registers, cached programs, the pass count and undrained cards outlast a run, so tests
 * that need a clean start build a new runtime, and others run twice on one to see what carries
 * over.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "acl/interpreter.h"
#include "core/log.h"
#include "support/run_task.h"
#include "wexa/runtime.h"

namespace ovex::wexa {
namespace {

// Folds both results into one string, so that a report and an error can be compared the same way.
std::string execute(WexaRuntime& runtime, const std::string& script) {
  auto report = test::run_here(runtime.execute_acl(script));
  return report ? *report : "error: " + report.error();
}

// A snapshot leaves the commands in the list, so later checks still see them.
std::vector<DrawCommand> pending(const WexaRuntime& runtime) {
  return test::run_here(runtime.draw_commands()->snapshot());
}

// std::get throws on another kind of command, so these lists must hold cards alone.
std::vector<std::string> ids(const std::vector<DrawCommand>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back(std::get<DrawCard>(c).id);
  return out;
}

// The counts go into the pattern as they stand. The whole report has to match, which also rules
// out a note about dropped commands; only the elapsed time is free.
bool report_matches(const std::string& report, const std::string& ops, const std::string& draws,
                    int pass) {
  const std::regex shape("ACL OK: " + ops + " ops, " + draws + " draw commands, [0-9]+\\.[0-9]ms " +
                         "\\(UOE pass #" + std::to_string(pass) + "\\)");
  return std::regex_match(report, shape);
}

TEST(WexaRuntime, SuperposeAndMeasureOnAFreshRuntime) {
  WexaRuntime runtime(nullptr);
  const std::string script = "\u25EC<2> q \u27D3 q";
  std::string first = execute(runtime, script);
  EXPECT_TRUE(report_matches(first, "2", "2", 1)) << first;

  auto cards = pending(runtime);
  ASSERT_EQ(cards.size(), 2u);
  const auto& superposed = std::get<DrawCard>(cards[0]);
  EXPECT_EQ(superposed.id, "acl-q-0");
  // The x position is the card's number * 0.35 - 0.6 in float: -0.6 for card 0 and about -0.25 for
  // card 1. Widening to double before comparing pins the exact float, rounding included.
  EXPECT_EQ(static_cast<double>(superposed.x), -0.6000000238418579);
  EXPECT_EQ(superposed.y, 0.3f);
  EXPECT_EQ(superposed.color, (std::array<float, 3>{0.0f, 0.8f, 1.0f}));
  EXPECT_EQ(superposed.resonance, 0.9f);
  const auto& measured = std::get<DrawCard>(cards[1]);
  EXPECT_EQ(measured.id, "acl-q-1");
  EXPECT_EQ(static_cast<double>(measured.x), -0.2500000298023224);
  EXPECT_EQ(measured.y, -0.3f);
  EXPECT_EQ(measured.color, (std::array<float, 3>{1.0f, 0.8f, 0.0f}));
  EXPECT_EQ(measured.resonance, 1.0f);

  log::CaptureSink capture;
  std::string second = execute(runtime, script);
  EXPECT_TRUE(report_matches(second, "2", "2", 2)) << second;
  // Numbering starts again at 0 in the second run, and its cards follow the first run's, as
  // nothing has drained the list.
  EXPECT_EQ(ids(pending(runtime)),
            (std::vector<std::string>{"acl-q-0", "acl-q-1", "acl-q-0", "acl-q-1"}));
  EXPECT_TRUE(capture.contains("[UOE] Cache hit for script "));
  EXPECT_EQ(runtime.optimizer().cache_size(), 1u);
}

TEST(WexaRuntime, WritesItsInfoRecords) {
  // Capturing starts before the runtime is built, so comparing the full list below also shows that
  // building it logs nothing.
  log::CaptureSink capture;
  WexaRuntime runtime(nullptr);
  const std::string script = "\u25EC<2> q \u27D3 q";
  std::string report = execute(runtime, script);
  const auto hash = fmt::format("{:x}", fnv1a_64(script));
  // The script is 14 bytes long: its two symbols take three bytes each in UTF-8 and the other
  // eight characters one each.
  const std::vector<std::string> expected = {
      "[Wexa] Executing ACL script: 14 bytes",
      "[UOE] Resource prediction: 2 qubits, 0 gates, 1 measurements, 0 neural (confidence: 85%)",
      "[UOE] Strategic planning - predicted next: [\"gate_application\", \"neural_invoke\"]",
      "[UOE] Optimization pass #1 complete for " + hash,
      "[Wexa] " + report,
  };
  EXPECT_EQ(capture.messages(), expected);
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.target, "wexa_engine");
    EXPECT_EQ(record.level, log::Level::Info);
  }
}

struct ReportCase {
  std::string script;
  std::string ops;
  std::string draws;
  std::vector<std::string> ids;
};

TEST(WexaRuntime, ReportsAndCardsOfScripts) {
  // Operations are counted after rewriting: a superposition and two equal gates leave 2, and the
  // unmeasured r is gone before it can draw. Not every operation yields a card, as the script with
  // let shows, and the card numbers still run on without gaps.
  const std::vector<ReportCase> cases = {
      // The runtime runs the text it is given: escapes left in it are plain
      // identifiers and integers (decoding is the scheme's business).
      {"/%E2%97%AC%20q", "3", "0", {}},
      {"\u2625 a b", "1", "1", {"acl-a-0"}},
      {"\u25EC<1> q \u29C8 q \"HADAMARD\" \u29C8 q \"HADAMARD\"", "2", "2", {"acl-q-0", "acl-q-1"}},
      {"\u25EC r \u25EC s \u27D3 s", "2", "2", {"acl-s-0", "acl-s-1"}},
      {"\u03A8 n let x = anyon_compress()", "2", "1", {"acl-n-0"}},
      {"\u29C8 z \"X\" \u2625 z w \u03A8 z \u27D3 z", "4", "3", {"acl-z-0", "acl-z-1", "acl-z-2"}},
  };
  // A new runtime for each case keeps the report at pass 1 and the list free of cards from the
  // case before.
  for (const auto& c : cases) {
    WexaRuntime runtime(nullptr);
    std::string report = execute(runtime, c.script);
    EXPECT_TRUE(report_matches(report, c.ops, c.draws, 1)) << c.script << " -> " << report;
    EXPECT_EQ(ids(pending(runtime)), c.ids) << c.script;
  }
}

TEST(WexaRuntime, EachKindHasItsRow) {
  WexaRuntime runtime(nullptr);
  execute(runtime, "\u2625 e \u03A8 n \u29C8 g");
  auto cards = pending(runtime);
  ASSERT_EQ(cards.size(), 3u);
  const auto& entangle = std::get<DrawCard>(cards[0]);
  EXPECT_EQ(entangle.y, 0.6f);
  EXPECT_EQ(entangle.color, (std::array<float, 3>{1.0f, 0.0f, 0.5f}));
  EXPECT_EQ(entangle.resonance, 0.95f);
  const auto& neural = std::get<DrawCard>(cards[1]);
  EXPECT_EQ(neural.y, -0.6f);
  EXPECT_EQ(neural.color, (std::array<float, 3>{0.0f, 1.0f, 0.5f}));
  EXPECT_EQ(neural.resonance, 0.85f);
  const auto& gate = std::get<DrawCard>(cards[2]);
  // The number in the id is the card's place in the run and also sets x: 2 * 0.35 - 0.6 = 0.1.
  EXPECT_EQ(gate.id, "acl-g-2");
  EXPECT_EQ(gate.x, 2.0f * 0.35f - 0.6f);
  EXPECT_EQ(gate.y, 0.0f);
  EXPECT_EQ(gate.color, (std::array<float, 3>{0.8f, 0.0f, 1.0f}));
  EXPECT_EQ(gate.resonance, 0.7f);
}

TEST(WexaRuntime, FusedGatesRunAsOne) {
  WexaRuntime runtime(nullptr);
  // The superposition makes both amplitudes 0.707, and a phase of pi then flips the sign of the
  // second.
  execute(runtime, "\u25EC<1> q \u29C8 q \"PHASE\" 3.141592653589793");
  EXPECT_EQ(acl::describe(runtime.interpreter().variable("q")),
            "Register { qubits: 1, amplitudes: [0.7071067811865475, -0.7071067811865475] }");
  // Register q is still there from the first run. The outcome holds the program as rewritten, so
  // its dump shows the fused gate. A single Hadamard would turn this state into [0, 1], so the
  // unchanged amplitudes checked below fit a pair that cancels out.
  auto outcome = test::run_here(runtime.run_script("\u29C8 q \"HADAMARD\" \u29C8 q \"HADAMARD\""));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(acl::dump(outcome->program),
            "[GateOp { target: \"q\", gate: \"HADAMARD_FUSED\", param: None }]");
  ASSERT_EQ(outcome->outputs.size(), 1u);
  EXPECT_EQ(outcome->outputs[0].params.at("gate"), "HADAMARD_FUSED");
  // The fused name changes no amplitude.
  EXPECT_EQ(acl::describe(runtime.interpreter().variable("q")),
            "Register { qubits: 1, amplitudes: [0.7071067811865475, -0.7071067811865475] }");
}

// Text that breaks off gives an empty program even when a good operation came first, as in the
// fourth script. Such a program never gets to the optimizer, so no pass is counted.
TEST(WexaRuntime, EmptyProgramsChangeNothing) {
  for (std::string script :
       {"/", "", "// only a comment", "\u25EC<2> q fn f() {", "if x { } else y"}) {
    WexaRuntime runtime(nullptr);
    EXPECT_EQ(execute(runtime, script), "ACL: Empty program") << script;
    EXPECT_EQ(runtime.optimizer().pass_count(), 0u);
    EXPECT_TRUE(pending(runtime).empty());
  }
}

// f calls itself until the depth limit stops the run, and the card for a, which comes before the
// call, is lost with it. The optimizer had already run by then, so the failed run counts as pass 1
// and the next report says #2.
TEST(WexaRuntime, ExecutionErrorsLeaveNoOutputsForTheNextRun) {
  WexaRuntime runtime(nullptr);
  EXPECT_EQ(execute(runtime, "\u2625 a fn f() { f() } f()"),
            "error: ACL execution error: Call depth limit exceeded: more than 1024 nested "
            "evaluations");
  EXPECT_TRUE(pending(runtime).empty());
  EXPECT_EQ(runtime.optimizer().pass_count(), 1u);
  std::string report = execute(runtime, "\u2625 b");
  EXPECT_TRUE(report_matches(report, "1", "1", 2)) << report;
  EXPECT_EQ(ids(pending(runtime)), (std::vector<std::string>{"acl-b-0"}));

  // The 44 in the message is 300 modulo 256, and that is still above the limit of 24.
  EXPECT_EQ(execute(runtime, "\u25EC<300> q"),
            "error: ACL execution error: Register too large: 44 qubits, at most 24");
}

TEST(WexaRuntime, DrawListKeepsTheNewestWhenNobodyDrains) {
  // The last argument gives the draw list room for 2 commands. The oldest of the three goes, and
  // the others keep the numbers they got in the run.
  WexaRuntime runtime(nullptr, {}, 2);
  execute(runtime, "\u2625 a \u2625 b \u2625 c");
  EXPECT_EQ(ids(pending(runtime)), (std::vector<std::string>{"acl-b-1", "acl-c-2"}));
  EXPECT_EQ(test::run_here(runtime.draw_commands()->dropped()), 1u);
  auto drained = runtime.draw_commands()->try_drain();
  ASSERT_TRUE(drained);
  EXPECT_EQ(ids(*drained), (std::vector<std::string>{"acl-b-1", "acl-c-2"}));
  EXPECT_TRUE(pending(runtime).empty());
  // Draining an empty list still succeeds and gives an empty result.
  auto again = runtime.draw_commands()->try_drain();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

// A report never claims more than reaches the painter: the outputs past the
// interpreter's room and those a run's own commands push out of the painter's
// list are counted as dropped; what an earlier run left is not this run's.
TEST(WexaRuntime, ReportsTheDrawCommandsThePainterWillNotGet) {
  struct Case {
    std::size_t pending_outputs;
    std::size_t capacity;
    std::string before;
    std::string drawn;
  };
  const std::string three = "\u2625 a \u2625 b \u2625 c";
  // Losses at both stages add up: with room for 2 outputs and 1 command, three outputs become two
  // and then one, so 2 are dropped. The note names the list's capacity even when the interpreter's
  // limit caused the loss, as in the second case. In the last case five commands meet room for 3,
  // but the two pushed out belong to the earlier run, so the report mentions none.
  for (const auto& [pending_outputs, capacity, before, drawn] : std::vector<Case>{
           {16, 2, "", "3 draw commands \\(1 dropped: at most 2 wait for the painter\\)"},
           {1, 16, "", "3 draw commands \\(2 dropped: at most 16 wait for the painter\\)"},
           {2, 1, "", "3 draw commands \\(2 dropped: at most 1 wait for the painter\\)"},
           {16, 3, "\u2625 z \u2625 y", "3 draw commands"},
       }) {
    acl::Limits limits;
    limits.max_pending_outputs = pending_outputs;
    WexaRuntime runtime(nullptr, limits, capacity);
    // This run is not drained, so its cards are already in the list when the run under test adds
    // its own.
    if (!before.empty()) execute(runtime, before);
    const std::string report = execute(runtime, three);
    const std::string pass = before.empty() ? "1" : "2";
    const std::regex shape("ACL OK: 3 ops, " + drawn + ", [0-9]+\\.[0-9]ms \\(UOE pass #" + pass +
                           "\\)");
    EXPECT_TRUE(std::regex_match(report, shape)) << report;
  }
}

}  // namespace
}  // namespace ovex::wexa
