/*
 * Runs a script from text to report: parse, log a prediction, optimise, execute, turn the
 * interpreter's outputs into cards and append those to the painter's list. Optimiser and
 * interpreter live in the runtime and carry their state from one run to the next, so two runs must
 * not overlap; callers that share a runtime hold its write lock throughout. An empty program
 * leaves early, and a failed one appends nothing to the painter's list.
 */
#include "wexa/runtime.h"

#include <fmt/format.h>

#include <chrono>
#include <iostream>

#include "core/log.h"

namespace ovex::wexa {

namespace {

constexpr const char* kLogTarget = "wexa_engine";

// The fixed look of one kind of output; only x and the id vary from card to card.
struct Row {
  const char* kind;
  float y;
  std::array<float, 3> color;
  float resonance;
};

constexpr Row kRows[] = {
    {"gate", 0.0f, {0.8f, 0.0f, 1.0f}, 0.7f},
    {"measure", -0.3f, {1.0f, 0.8f, 0.0f}, 1.0f},
    {"neural", -0.6f, {0.0f, 1.0f, 0.5f}, 0.85f},
    {"entangle", 0.6f, {1.0f, 0.0f, 0.5f}, 0.95f},
    {"superposition", 0.3f, {0.0f, 0.8f, 1.0f}, 0.9f},
};

std::string debug_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + names[i] + "\"";
  }
  return out + "]";
}

}  // namespace

std::optional<DrawCard> draw_card_for(const acl::DrawCommandOutput& output, std::size_t index) {
  for (const auto& row : kRows) {
    // Compares text, since `output.kind` is matched against a C string by value, not by pointer.
    if (output.kind != row.kind) continue;
    // Single precision throughout, as the painter reads it.
    const float x = static_cast<float>(index) * 0.35f - 0.6f;
    // Index 0 gives x = -0.6, index 1 gives -0.25 and index 2 gives 0.1. The index in the id keeps
    // two outputs on the same target apart within a run, while a rerun that draws the same things
    // produces the same ids and so updates the cards already shown.
    return DrawCard{"acl-" + output.target + "-" + std::to_string(index), x, row.y, row.color,
                    row.resonance};
  }
  return std::nullopt;
}

Result<std::shared_ptr<AsyncRwLock<WexaRuntime>>> create_wexa_runtime(
    WexaRuntime::SharedStore registered, const std::filesystem::path& fallback) {
  if (!registered) {
    std::cout << "[Wexa] Warning: LatticeFS not found for runtime\n" << std::flush;
    auto store = latticefs::LatticeFS::create(fallback);
    if (!store)
      return fail("Failed to create LatticeFS at " + fallback.string() + ": " +
                  store.error().message());
    registered = std::make_shared<AsyncRwLock<latticefs::LatticeFS>>(std::move(*store));
  }
  return std::make_shared<AsyncRwLock<WexaRuntime>>(std::move(registered));
}

WexaRuntime::WexaRuntime(SharedStore lattice_fs, acl::Limits limits, std::size_t draw_capacity)
    : interpreter_(limits),
      draw_commands_(std::make_shared<DrawCommandList>(draw_capacity)),
      lattice_fs_(std::move(lattice_fs)) {}

boost::asio::awaitable<Result<std::string>> WexaRuntime::execute_acl(std::string script) {
  auto outcome = co_await run_script(std::move(script));
  if (!outcome) co_return fail(outcome.error());
  co_return std::move(outcome->report);
}

boost::asio::awaitable<Result<RunOutcome>> WexaRuntime::run_script(std::string script) {
  const auto start = std::chrono::steady_clock::now();
  log::info(kLogTarget, "[Wexa] Executing ACL script: {} bytes", script.size());
  // Taken from the raw text, so scripts that differ only in spacing are cached separately.
  const std::uint64_t hash = fnv1a_64(script);

  RunOutcome outcome;
  acl::Program program = acl::AclInterpreter::parse(script);
  // Returns before the optimiser is called, so an empty script does not raise the pass count.
  if (program.empty()) {
    outcome.report = "ACL: Empty program";
    co_return outcome;
  }

  // Measures the program as parsed, before gates are fused or registers dropped; the numbers serve
  // the log only.
  const ResourcePrediction prediction = UniversalOptimizationEngine::analyze(program);
  log::info(kLogTarget,
            "[UOE] Resource prediction: {} qubits, {} gates, {} measurements, {} neural "
            "(confidence: {:.0f}%)",
            prediction.qubits, prediction.gates, prediction.measurements, prediction.neural,
            prediction.confidence * 100.0);
  log::info(kLogTarget, "[UOE] Strategic planning - predicted next: {}",
            debug_list(UniversalOptimizationEngine::predict_next(program)));

  // `program` is moved away here, so the analysis above has to come first.
  outcome.program = optimizer_.optimize(std::move(program), hash, script);
  auto value = interpreter_.execute(outcome.program);
  if (!value) {
    // What a failed run drew is its own: left behind, it would be handed to
    // the next run, which may be another page's.
    interpreter_.take_draw_commands();
    co_return fail("ACL execution error: " + value.error());
  }
  outcome.value = std::move(*value);

  // Outputs past the interpreter's room were never kept, and a run of more
  // commands than the painter's list holds loses its oldest there: the report
  // says how many of the run's draw commands will not reach the painter.
  const std::uint64_t unkept = interpreter_.dropped_draw_commands();
  outcome.outputs = interpreter_.take_draw_commands();
  // `i` counts outputs without a card as well, so a skipped kind leaves a gap in the row: outputs
  // 0 and 2 land at -0.6 and 0.1 with nothing at -0.25.
  for (std::size_t i = 0; i < outcome.outputs.size(); ++i) {
    if (auto card = draw_card_for(outcome.outputs[i], i)) outcome.appended.emplace_back(*card);
  }
  // append gets a copy, which lets the outcome keep the full list for the caller. With the default
  // capacity of 4096, a run of 5000 cards adds 904 to `unkept`.
  const std::uint64_t dropped = unkept + co_await draw_commands_->append(outcome.appended);

  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double millis = std::chrono::duration<double>(elapsed).count() * 1000.0;
  const std::string dropped_text =
      dropped == 0 ? ""
                   : fmt::format(" ({} dropped: at most {} wait for the painter)", dropped,
                                 draw_commands_->capacity());
  // The draw count includes outputs the interpreter did not keep: 10 kept and 2 unkept read as 12.
  // The op count is that of top-level nodes after optimising, and the time includes any wait for
  // the painter's list.
  outcome.report = fmt::format("ACL OK: {} ops, {} draw commands{}, {:.1f}ms (UOE pass #{})",
                               outcome.program.size(), outcome.outputs.size() + unkept,
                               dropped_text, millis, optimizer_.pass_count());
  log::info(kLogTarget, "[Wexa] {}", outcome.report);
  co_return outcome;
}

}  // namespace ovex::wexa
