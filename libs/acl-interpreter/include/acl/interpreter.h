#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "acl/ast.h"
#include "acl/value.h"
#include "core/result.h"

namespace ovex::acl {

struct DrawCommandOutput {
  std::string kind;
  std::string target;
  std::map<std::string, std::string> params;  // exactly one entry

  friend bool operator==(const DrawCommandOutput&, const DrawCommandOutput&) = default;
};

// What one interpreter may hold and do. Registers grow as 2^n and runs can
// recurse or fan out through calls, so every dimension has a ceiling that ends
// the run with an error instead of ending the program.
struct Limits {
  std::uint8_t max_qubits = 24;
  // Amplitudes alive at once in all values of the interpreter, copies included.
  std::size_t max_amplitudes = std::size_t{1} << 25;
  // Nested evaluations (calls, blocks, arguments) within one run.
  std::size_t max_depth = 1024;
  // Node evaluations per run; calls can fan out exponentially without loops.
  std::uint64_t max_steps = std::uint64_t{1} << 21;
  // Amplitudes written or read per run.
  std::uint64_t max_amplitude_work = std::uint64_t{1} << 30;
  // Draw outputs waiting to be taken; the oldest are dropped beyond this.
  std::size_t max_pending_outputs = std::size_t{1} << 16;
};

// Runs programs against state that lasts as long as the interpreter: one scope
// of named values, user functions and circuit definitions.
class AclInterpreter {
 public:
  explicit AclInterpreter(Limits limits = {});

  // The program of a script; any syntax error gives the empty program.
  static Program parse(std::string_view source);

  // Hoists the top-level definitions, then evaluates every other top-level node
  // in order. The value of the last one, or the first error.
  Result<Value> execute(const Program& program);
  Result<Value> eval_node(const AstNode& node);
  void emit_draw(std::string kind, std::string target, std::string key, std::string value);

  // Hands over the draw outputs gathered so far and leaves none.
  std::vector<DrawCommandOutput> take_draw_commands();
  const std::deque<DrawCommandOutput>& draw_commands() const { return draw_commands_; }
  // How many outputs were dropped for want of room since they were last taken.
  std::uint64_t dropped_draw_commands() const { return dropped_draw_commands_; }

  // A copy of the named value; Null when unbound.
  Value variable(const std::string& name) const;
  bool has_function(const std::string& name) const { return functions_.contains(name); }
  bool has_circuit(const std::string& name) const { return circuits_.contains(name); }
  std::size_t live_amplitudes() const { return tally_->live.load(); }
  const Limits& limits() const { return limits_; }

 private:
  Result<Value> eval_block(const Block& block);
  Result<Value> eval_superpose(const SuperposeOp& op);
  Result<Value> eval_gate(const GateOp& op);
  Result<Value> eval_measure(const MeasureOp& op);
  Result<Value> eval_call(const CallExpr& call);
  Result<void> charge_amplitudes(std::uint64_t count);
  // Whether `count` more amplitudes fit once the caller has given back `released`.
  Result<void> check_room(std::size_t count, std::size_t released) const;
  // A buffer of `count` amplitudes, counted in the tally while it lives.
  Result<std::shared_ptr<std::vector<double>>> allocate(std::size_t count, double fill);
  // The same once the caller has checked the room and charged the work.
  Result<std::shared_ptr<std::vector<double>>> make_buffer(std::size_t count, double fill);

  Limits limits_;
  std::shared_ptr<AmplitudeTally> tally_;
  std::deque<DrawCommandOutput> draw_commands_;
  std::uint64_t dropped_draw_commands_ = 0;
  std::unordered_map<std::string, Value> variables_;
  std::unordered_map<std::string, FnDef> functions_;
  std::unordered_map<std::string, CircuitDef> circuits_;
  std::size_t depth_ = 0;
  std::uint64_t steps_ = 0;
  std::uint64_t amplitude_work_ = 0;
};

}  // namespace ovex::acl
