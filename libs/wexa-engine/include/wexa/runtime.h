#pragma once

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acl/interpreter.h"
#include "core/async_rw_lock.h"
#include "core/result.h"
#include "latticefs/lattice_fs.h"
#include "wexa/draw_command.h"
#include "wexa/optimizer.h"

namespace ovex::wexa {

// Everything one script run produced, for the report and for people who write
// scripts (the acl-run tool); execute_acl keeps only the report.
struct RunOutcome {
  std::string report;
  acl::Program program;  // as run, after optimisation; empty for an empty program
  acl::Value value;
  std::vector<acl::DrawCommandOutput> outputs;
  std::vector<DrawCommand> appended;
};

// The one script runtime of the program. Its interpreter state, optimiser cache
// and pass count last for the life of the program, so later scripts see what
// earlier ones left. It is shared behind an AsyncRwLock; a run needs the write
// lock for its whole duration, which also orders runs by arrival.
class WexaRuntime {
 public:
  using SharedStore = std::shared_ptr<AsyncRwLock<latticefs::LatticeFS>>;

  explicit WexaRuntime(SharedStore lattice_fs, acl::Limits limits = {},
                       std::size_t draw_capacity = DrawCommandList::kDefaultCapacity);

  // The report text, or "ACL execution error: " and the evaluator's error.
  boost::asio::awaitable<Result<std::string>> execute_acl(std::string script);
  // The same run with everything it produced.
  boost::asio::awaitable<Result<RunOutcome>> run_script(std::string script);

  // The list the painter drains; the same list for the life of the runtime.
  std::shared_ptr<DrawCommandList> draw_commands() const { return draw_commands_; }

  const acl::AclInterpreter& interpreter() const { return interpreter_; }
  const UniversalOptimizationEngine& optimizer() const { return optimizer_; }
  const SharedStore& lattice_fs() const { return lattice_fs_; }

 private:
  acl::AclInterpreter interpreter_;
  std::shared_ptr<DrawCommandList> draw_commands_;
  UniversalOptimizationEngine optimizer_;
  SharedStore lattice_fs_;
};

// The runtime that start-up registers: on the store start-up registered, or,
// when there is none, on a store created at `fallback` after printing
// "[Wexa] Warning: LatticeFS not found for runtime". Fails only when that
// fallback store cannot be created either.
Result<std::shared_ptr<AsyncRwLock<WexaRuntime>>> create_wexa_runtime(
    WexaRuntime::SharedStore registered, const std::filesystem::path& fallback = "../lfs");

// The card a draw output of the given kind and index becomes, or none for a kind
// the painter has no row for.
std::optional<DrawCard> draw_card_for(const acl::DrawCommandOutput& output, std::size_t index);

}  // namespace ovex::wexa
