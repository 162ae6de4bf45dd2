/*
 * Walks a parsed program and computes a value for each node, while queuing draw commands that
 * describe what the glyph operations did. Source text passes through the tokenizer and parser to
 * become a Program, which execute runs after registering its top-level definitions. Evaluation
 * recurses through eval_node, where depth and step limits are checked, while register work is
 * charged against a separate amplitude budget. Registers live in variables_ and share their
 * amplitude buffers between copies, so use counts decide when a gate must copy first. Variables,
 * functions and queued commands carry over from one execute to the next.
 */
#include "acl/interpreter.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "depth_guard.h"

#include "acl/parser.h"
#include "acl/tokenizer.h"

#include "overload.h"

namespace ovex::acl {

namespace {

// Multiplier that a PHASE gate applies when the program gives it no parameter; with a parameter,
// the multiplier is the cosine of that parameter.
constexpr double kDefaultPhase = 0.7071067811865476;

// Gives the amplitudes back to the tally when the last value holding them goes.
struct TalliedDelete {
  // Held by shared pointer, so the counter still exists when a buffer outlives the interpreter
  // that made it, as a returned register can.
  std::shared_ptr<AmplitudeTally> tally;
  std::size_t count;
  void operator()(std::vector<double>* buffer) const {
    // This takes back the count added in make_buffer, so a buffer must keep the length it was made
    // with or the tally drifts.
    tally->live.fetch_sub(count);
    delete buffer;
  }
};

// True when `a` ranks at least as high as `b`. NaN ranks below every number, so
// a NaN amplitude only wins among NaNs, where the later index wins as for ties.
bool ranks_at_least(double a, double b) {
  // The test on `b` comes first so that two NaNs give true. With a = NaN and b = 0.2 the second
  // test gives false, and swapped around the first gives true.
  if (std::isnan(b)) return true;
  if (std::isnan(a)) return false;
  return a >= b;
}

}  // namespace

AclInterpreter::AclInterpreter(Limits limits)
    : limits_(limits), tally_(std::make_shared<AmplitudeTally>()) {}

// A source that fails to parse gives an empty program, and the error text is dropped here.
// Executing that program runs nothing and returns a default Value.
Program AclInterpreter::parse(std::string_view source) {
  Tokenizer tokenizer(decode_utf8(source));
  Parser parser(tokenizer.tokenize());
  auto program = parser.parse_program();
  if (!program) return {};
  return std::move(*program);
}

Value AclInterpreter::variable(const std::string& name) const {
  auto it = variables_.find(name);
  return it == variables_.end() ? Value() : it->second;
}

// Adds the command at the back, then drops from the front until the queue fits, so the newest
// commands survive and the drop counter records the loss. With a limit of 0 even the command just
// added is dropped.
void AclInterpreter::emit_draw(std::string kind, std::string target, std::string key,
                               std::string value) {
  draw_commands_.push_back(
      {std::move(kind), std::move(target), {{std::move(key), std::move(value)}}});
  while (draw_commands_.size() > limits_.max_pending_outputs) {
    draw_commands_.pop_front();
    ++dropped_draw_commands_;
  }
}

// Hands over the queue and resets the drop counter with it, so a caller that wants to know how
// many commands were lost must read the counter before calling this.
std::vector<DrawCommandOutput> AclInterpreter::take_draw_commands() {
  std::vector<DrawCommandOutput> taken(std::make_move_iterator(draw_commands_.begin()),
                                       std::make_move_iterator(draw_commands_.end()));
  draw_commands_.clear();
  dropped_draw_commands_ = 0;
  return taken;
}

Result<Value> AclInterpreter::execute(const Program& program) {
  // The limits apply to one run, so the counters restart here.
  depth_ = 0;
  steps_ = 0;
  amplitude_work_ = 0;
  for (const auto& node : program) {
    if (node.is<FnDef>()) {
      // Definitions are registered before anything runs, so a call may stand above the function it
      // names. When a name is defined twice, the later definition serves the whole program,
      // including calls written between the two.
      functions_.insert_or_assign(node.as<FnDef>().name, node.as<FnDef>());
    } else if (node.is<CircuitDef>()) {
      circuits_.insert_or_assign(node.as<CircuitDef>().name, node.as<CircuitDef>());
    }
  }
  Value last;
  for (const auto& node : program) {
    if (node.is<FnDef>() || node.is<CircuitDef>()) continue;
    // Drop the previous value first, so it does not keep a register's buffer
    // shared while the next statement changes that register.
    last = Value();
    auto value = eval_node(node);
    if (!value) return value;
    last = std::move(*value);
  }
  return last;
}

Result<Value> AclInterpreter::eval_block(const Block& block) {
  Value last;
  for (const auto& node : block) {
    last = Value();
    auto value = eval_node(node);
    if (!value) return value;
    last = std::move(*value);
  }
  return last;
}

// Adds first and compares afterwards, so reaching the limit exactly is still allowed. A refused
// charge stays on the counter until the next execute resets it.
Result<void> AclInterpreter::charge_amplitudes(std::uint64_t count) {
  amplitude_work_ += count;
  if (amplitude_work_ > limits_.max_amplitude_work)
    return fail("Run too long: more than " + std::to_string(limits_.max_amplitude_work) +
                " amplitude operations");
  return {};
}

// `released` is what the caller will free before allocating. With 16 live, 8 released and 8
// wanted, kept is 8 and the sum tested is 16. The min keeps the unsigned subtraction from wrapping
// if `released` exceeds the live count.
Result<void> AclInterpreter::check_room(std::size_t count, std::size_t released) const {
  const std::size_t live = tally_->live.load();
  const std::size_t kept = live - std::min(live, released);
  if (kept + count > limits_.max_amplitudes)
    return fail("Register too large: " + std::to_string(count) + " more amplitudes with " +
                std::to_string(kept) + " held, at most " + std::to_string(limits_.max_amplitudes));
  return {};
}

// Checks room before charging, so a request refused for size costs no amplitude work.
Result<std::shared_ptr<std::vector<double>>> AclInterpreter::allocate(std::size_t count,
                                                                      double fill) {
  if (auto room = check_room(count, 0); !room) return std::unexpected(room.error());
  if (auto charged = charge_amplitudes(count); !charged) return std::unexpected(charged.error());
  return make_buffer(count, fill);
}

// Checks no limits itself, so callers must have passed check_room and charge_amplitudes. The tally
// grows only once the vector exists. If shared_ptr then fails to get its control block, it runs
// the deleter, which frees the vector and restores the tally before the error is returned.
Result<std::shared_ptr<std::vector<double>>> AclInterpreter::make_buffer(std::size_t count,
                                                                         double fill) {
  try {
    auto* buffer = new std::vector<double>(count, fill);
    tally_->live.fetch_add(count);
    return std::shared_ptr<std::vector<double>>(buffer, TalliedDelete{tally_, count});
  } catch (const std::bad_alloc&) {
    return fail("Register too large: " + std::to_string(count) + " amplitudes cannot be held");
  }
}

Result<Value> AclInterpreter::eval_node(const AstNode& node) {
  // The guard is made before the test, so the early returns below lower the depth again. Function
  // calls come back through here for their body, which bounds recursion in ACL code too.
  DepthGuard guard(depth_);
  if (depth_ > limits_.max_depth)
    return fail("Call depth limit exceeded: more than " + std::to_string(limits_.max_depth) +
                " nested evaluations");
  if (++steps_ > limits_.max_steps)
    return fail("Run too long: more than " + std::to_string(limits_.max_steps) +
                " evaluation steps");

  return std::visit(Overload{
                        [&](const ReturnStmt& n) -> Result<Value> { return eval_node(*n.value); },
                        [](const FnDef&) -> Result<Value> { return Value(); },
                        [](const CircuitDef&) -> Result<Value> { return Value(); },
                        [](const EmptyStmt&) -> Result<Value> { return Value(); },
                        [&](const LetStmt& n) -> Result<Value> {
                          auto value = eval_node(*n.value);
                          if (!value) return value;
                          // For a register, the variable and the returned value now share one
                          // amplitude buffer; eval_gate copies it before writing if both are still
                          // alive.
                          variables_.insert_or_assign(n.name, *value);
                          return value;
                        },
                        [&](const IdentExpr& n) -> Result<Value> { return variable(n.name); },
                        [](const StringExpr& n) -> Result<Value> { return Value(n.text); },
                        [](const NumberExpr& n) -> Result<Value> { return Value(n.value); },
                        [](const IntExpr& n) -> Result<Value> { return Value(n.value); },
                        [&](const SuperposeOp& n) { return eval_superpose(n); },
                        [&](const GateOp& n) { return eval_gate(n); },
                        [&](const EntangleOp& n) -> Result<Value> {
                          emit_draw("entangle", n.name, "partner", n.partner);
                          return Value();
                        },
                        [&](const MeasureOp& n) { return eval_measure(n); },
                        [&](const NeuralOp& n) -> Result<Value> {
                          // The name now holds a plain vector, so a later gate on it takes the
                          // path for targets that are not registers.
                          Value vector(std::vector<double>{0.8, 0.6, 0.9, 0.7});
                          variables_.insert_or_assign(n.name, vector);
                          emit_draw("neural", n.name, "network", n.network);
                          return vector;
                        },
                        [&](const CallExpr& n) { return eval_call(n); },
                        [&](const IfStmt& n) -> Result<Value> {
                          // An error in the condition ends the statement before either block runs,
                          // and a false condition without an else block gives a default Value.
                          auto condition = eval_node(*n.condition);
                          if (!condition) return condition;
                          if (truthy(*condition)) return eval_block(n.then_block);
                          if (n.else_block) return eval_block(*n.else_block);
                          return Value();
                        },
                    },
                    node.node);
}

Result<Value> AclInterpreter::eval_superpose(const SuperposeOp& op) {
  if (op.qubits > limits_.max_qubits)
    return fail("Register too large: " + std::to_string(op.qubits) + " qubits, at most " +
                std::to_string(limits_.max_qubits));
  // The qubit limit must be tested before this shift, because a count as wide as size_t would make
  // it undefined. Three qubits give 8 amplitudes.
  const std::size_t count = std::size_t{1} << op.qubits;
  // The register replaces whatever the name held; when nothing else shares
  // that buffer, it is given back before the new one is made.
  auto it = variables_.find(op.name);
  std::size_t released = 0;
  if (it != variables_.end() && it->second.is<RegisterValue>()) {
    const auto& held = it->second.as<RegisterValue>();
    // A use count of 1 means the variable is the sole holder, so clearing it really frees the
    // buffer. If another value shares it, nothing is freed and the old amplitudes still count
    // against the limit.
    if (held.amplitudes.use_count() == 1) released = held.size();
  }
  if (auto room = check_room(count, released); !room) return std::unexpected(room.error());
  if (auto charged = charge_amplitudes(count); !charged) return std::unexpected(charged.error());
  // Every limit has passed, so a run stopped by one leaves the name's old value
  // in place, as it does for any other error.
  if (released > 0) it->second = Value();
  // Equal amplitudes whose squares sum to 1: for 8 of them each is about 0.3536, and its square is
  // 0.125.
  auto buffer = make_buffer(count, 1.0 / std::sqrt(static_cast<double>(count)));
  if (!buffer) return std::unexpected(buffer.error());
  Value reg(RegisterValue{std::move(*buffer), op.qubits});
  variables_.insert_or_assign(op.name, reg);
  emit_draw("superposition", op.name, "qubits", std::to_string(op.qubits));
  return reg;
}

// Applies PHASE or HADAMARD to the register's amplitudes. Other gate names leave them unchanged,
// and a target that holds no register is left alone, but a draw command is queued in these cases
// too.
Result<Value> AclInterpreter::eval_gate(const GateOp& op) {
  auto it = variables_.find(op.target);
  if (it == variables_.end() || !it->second.is<RegisterValue>()) {
    emit_draw("gate", op.target, "gate", op.gate);
    return Value();
  }
  auto& held = std::get<RegisterValue>(it->second.value);
  const std::size_t count = held.size();
  const bool phase = op.gate == "PHASE" && count > 0;
  const bool hadamard = op.gate == "HADAMARD";
  if (phase || hadamard) {
    // Values that share the buffer keep the old amplitudes: write into a new one.
    if (held.amplitudes.use_count() > 1) {
      // allocate charges for the copy and the gate is charged again below, so a gate on a shared
      // 8-amplitude buffer costs 16 operations instead of 8. If this fails, the register still
      // holds its old buffer.
      auto fresh = allocate(count, 0.0);
      if (!fresh) return std::unexpected(fresh.error());
      **fresh = *held.amplitudes;
      held.amplitudes = std::move(*fresh);
    }
    if (auto charged = charge_amplitudes(count); !charged) return std::unexpected(charged.error());
    auto& amplitudes = *held.amplitudes;
    if (phase) {
      const double factor = op.param ? std::cos(*op.param) : kDefaultPhase;
      // Odd indices are those with the lowest bit set. With 4 amplitudes, indices 1 and 3 are
      // scaled, and a parameter of 0 gives a factor of 1, which changes nothing.
      for (std::size_t i = 1; i < count; i += 2) amplitudes[i] *= factor;
    } else {
      const double uniform = 1.0 / std::sqrt(static_cast<double>(count));
      std::fill(amplitudes.begin(), amplitudes.end(), uniform);
    }
  }
  Value result(held);
  emit_draw("gate", op.target, "gate", op.gate);
  return result;
}

// Picks the highest-ranking amplitude without randomness and replaces the register in the variable
// with the result. A target that holds no register gives outcome 0 with probability 1, changes no
// variable and queues no command.
Result<Value> AclInterpreter::eval_measure(const MeasureOp& op) {
  auto it = variables_.find(op.target);
  if (it == variables_.end() || !it->second.is<RegisterValue>())
    return Value(MeasuredValue{0, 1.0});
  const auto& amplitudes = it->second.as<RegisterValue>().values();
  if (auto charged = charge_amplitudes(amplitudes.size()); !charged)
    return std::unexpected(charged.error());
  // Ties go to the later index, so a fresh 3-qubit superposition measures as 7 with probability of
  // about 0.125.
  std::size_t best = 0;
  for (std::size_t i = 1; i < amplitudes.size(); ++i)
    if (ranks_at_least(amplitudes[i], amplitudes[best])) best = i;
  const double probability = amplitudes.empty() ? 0.0 : amplitudes[best] * amplitudes[best];
  Value measured(MeasuredValue{best, probability});
  // This may free the buffer that `amplitudes` refers to, so the probability has to be computed
  // before it.
  it->second = measured;
  emit_draw("measure", op.target, "result", std::to_string(best));
  return measured;
}

// Arguments are evaluated from left to right before the name is looked up, so their effects happen
// even when no function has that name.
Result<Value> AclInterpreter::eval_call(const CallExpr& call) {
  std::vector<Value> args;
  args.reserve(call.args.size());
  for (const auto& arg : call.args) {
    auto value = eval_node(arg);
    if (!value) return value;
    args.push_back(std::move(*value));
  }
  auto fn = functions_.find(call.name);
  if (fn != functions_.end()) {
    // Evaluating the body does not change functions_, so this reference stays valid through nested
    // and recursive calls.
    const FnDef& def = fn->second;
    // Surplus arguments are ignored. With two parameters and one argument, the second parameter
    // keeps whatever its name held before. Parameters go into the same variables_ map as other
    // names and stay set after the call.
    const std::size_t bound = std::min(def.params.size(), args.size());
    for (std::size_t i = 0; i < bound; ++i)
      variables_.insert_or_assign(def.params[i], std::move(args[i]));
    // Surplus arguments could still hold register buffers, which would force gates in the body to
    // copy.
    args.clear();
    return eval_block(def.body);
  }
  // Reached only when no defined function matched, so a program can define its own function under
  // either name.
  if (call.name == "ARS_4_0_sync") return Value::text("sync_lock_active");
  if (call.name == "anyon_compress") return Value::text("compressed_state");
  return Value();
}

}  // namespace ovex::acl
