/*
 * Runs small scripts through the parser and the interpreter and compares the printed value and the
 * draw outputs with exact text. The first test is a table with a new interpreter for each script;
 * the later ones keep one interpreter over several runs, because they check what survives a run:
 * bindings, definitions, held amplitudes and pending outputs. The limit tests shrink one limit at
 * a time, apart from those that use the defaults, and check both the error text and the state left
 * behind. In these later tests the order of the runs matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acl/interpreter.h"

namespace ovex::acl {
namespace {

// Prints each output as "kind target key=value", such as "gate q gate=PHASE". It reads the first
// parameter without a check, so each output needs at least one.
std::vector<std::string> outputs_of(AclInterpreter& interpreter) {
  std::vector<std::string> out;
  for (const auto& o : interpreter.take_draw_commands())
    out.push_back(o.kind + " " + o.target + " " + o.params.begin()->first + "=" +
                  o.params.begin()->second);
  return out;
}

// Folds value and error into one string, so one comparison covers both. A syntax error does not
// show up as an error here: parse gives an empty program, whose value is Null.
std::string run(AclInterpreter& interpreter, const std::string& script) {
  auto value = interpreter.execute(AclInterpreter::parse(script));
  return value ? describe(*value) : "error: " + value.error();
}

struct EvalCase {
  std::string script;
  std::string value;
  // Expected outputs in the order they were made, in the format of outputs_of.
  std::vector<std::string> outputs;
};

TEST(Evaluator, ValuesAndDrawOutputsOfEachForm) {
  const std::string pi = "3.141592653589793";
  // In the function cases, `return` does not end a body: the value is that of the last statement,
  // so `return a  let b = 2` gives 2. Definitions at the top level are registered before the run,
  // which lets f() come before its fn. A missing argument reads as Null, extra ones are ignored,
  // and a script's own function wins over a built-in of the same name. `fn g() { 7 }` gives Null
  // because the parser drops a bare literal.
  const std::vector<EvalCase> cases = {
      {"", "Null", {}},
      {"let x = 3  x", "Int(3)", {}},
      {"y", "Null", {}},
      {"let s = \"hi\" s", "Text(\"hi\")", {}},
      {"let n = 2.5", "Number(2.5)", {}},
      {"\u25EC q",
       "Register { qubits: 3, amplitudes: [0.35355339059327373, 0.35355339059327373, "
       "0.35355339059327373, 0.35355339059327373, 0.35355339059327373, 0.35355339059327373, "
       "0.35355339059327373, 0.35355339059327373] }",
       {"superposition q qubits=3"}},
      {"\u25EC<0> q", "Register { qubits: 0, amplitudes: [1.0] }", {"superposition q qubits=0"}},
      {"\u25EC<2> q \u29C8 q \"PHASE\"",
       "Register { qubits: 2, amplitudes: [0.5, 0.3535533905932738, 0.5, 0.3535533905932738] }",
       {"superposition q qubits=2", "gate q gate=PHASE"}},
      {"\u25EC<1> q \u29C8 q \"PHASE\" " + pi,
       "Register { qubits: 1, amplitudes: [0.7071067811865475, -0.7071067811865475] }",
       {"superposition q qubits=1", "gate q gate=PHASE"}},
      {"\u25EC<1> q \u29C8 q \"PHASE\" " + pi + " \u27D3 q",
       "Measured { outcome: 0, probability: 0.4999999999999999 }",
       {"superposition q qubits=1", "gate q gate=PHASE", "measure q result=0"}},
      {"\u25EC<2> q \u27D3 q",
       "Measured { outcome: 3, probability: 0.25 }",
       {"superposition q qubits=2", "measure q result=3"}},
      {"\u25EC<2> q \u27D3 q \u27D3 q",
       "Measured { outcome: 0, probability: 1.0 }",
       {"superposition q qubits=2", "measure q result=3"}},
      {"\u25EC<1> q \u29C8 q \"PHASE\" " + pi + " \u29C8 q \"HADAMARD\"",
       "Register { qubits: 1, amplitudes: [0.7071067811865475, 0.7071067811865475] }",
       {"superposition q qubits=1", "gate q gate=PHASE", "gate q gate=HADAMARD"}},
      {"\u25EC<1> q \u29C8 q \"phase\"",
       "Register { qubits: 1, amplitudes: [0.7071067811865475, 0.7071067811865475] }",
       {"superposition q qubits=1", "gate q gate=phase"}},
      {"\u29C8 z \"HADAMARD\"", "Null", {"gate z gate=HADAMARD"}},
      {"\u25EC<1> q \u27D3 q \u29C8 q \"PHASE\"",
       "Null",
       {"superposition q qubits=1", "measure q result=1", "gate q gate=PHASE"}},
      {"\u27D3 nothing", "Measured { outcome: 0, probability: 1.0 }", {}},
      // A huge parameter has a NaN cosine; NaN ranks below every number.
      {"\u25EC<1> q \u29C8 q \"PHASE\" " + std::string(400, '9') + ".0 \u27D3 q",
       "Measured { outcome: 0, probability: 0.4999999999999999 }",
       {"superposition q qubits=1", "gate q gate=PHASE", "measure q result=0"}},
      {"\u2625 a b", "Null", {"entangle a partner=b"}},
      {"\u03A8 n \"x\"", "Vector([0.8, 0.6, 0.9, 0.7])", {"neural n network=x"}},
      {"fn f(a) { return a  let b = 2 } f(1)", "Int(2)", {}},
      {"f() fn f() { return 7 }", "Int(7)", {}},
      {"fn g() { 7 } g()", "Null", {}},
      {"fn f(a, b) { b } f(1)", "Null", {}},
      {"fn f(a) { a } f(1 2 3)", "Int(1)", {}},
      {"if 0.0 { let r = 1 } else { let r = 2 }", "Int(2)", {}},
      {"if 0 { 1 } else { }", "Null", {}},
      {"if \"\" { let r = 1 }", "Null", {}},
      {"if \"x\" { let r = 1 }", "Int(1)", {}},
      {"if \u25EC<0> q { let r = 1 }", "Int(1)", {"superposition q qubits=0"}},
      {"if nothing { let r = 1 }", "Null", {}},
      {"anyon_compress()", "Text(\"compressed_state\")", {}},
      {"ARS_4_0_sync()", "Text(\"sync_lock_active\")", {}},
      {"fn anyon_compress() { return 1 } anyon_compress()", "Int(1)", {}},
      {"unknown(1)", "Null", {}},
      {"circuit c<4>(2) { \u25EC q } c()", "Null", {}},
      // A definition inside a block is not registered.
      {"if 1 { fn inner() { return 5 } } inner()", "Null", {}},
  };
  for (const auto& c : cases) {
    // A new interpreter for each case keeps names and outputs of one script out of the next.
    AclInterpreter interpreter;
    EXPECT_EQ(run(interpreter, c.script), c.value) << c.script;
    EXPECT_EQ(outputs_of(interpreter), c.outputs) << c.script;
  }
}

TEST(Evaluator, StateLastsFromRunToRun) {
  AclInterpreter interpreter;
  EXPECT_EQ(run(interpreter, "let n = 5"), "Int(5)");
  EXPECT_EQ(run(interpreter, "n"), "Int(5)");
  EXPECT_EQ(run(interpreter, "fn f(a) { return a  let b = 2 } f(1)"), "Int(2)");
  // Parameters and locals share one set of variables with the top level, so a call leaves them
  // readable, and f(9) overwrites the `a` left by f(1).
  EXPECT_EQ(describe(interpreter.variable("a")), "Int(1)");
  EXPECT_EQ(describe(interpreter.variable("b")), "Int(2)");
  EXPECT_EQ(run(interpreter, "f(9)"), "Int(2)");
  EXPECT_EQ(describe(interpreter.variable("a")), "Int(9)");
  EXPECT_EQ(run(interpreter, "\u25EC<1> q"),
            "Register { qubits: 1, amplitudes: "
            "[0.7071067811865475, 0.7071067811865475] }");
  // The register made by the previous run is still there. Both amplitudes are equal, so the higher
  // index wins; 0.7071067811865475 squared rounds to just under one half.
  EXPECT_EQ(run(interpreter, "\u27D3 q"),
            "Measured { outcome: 1, probability: 0.4999999999999999 }");
  EXPECT_TRUE(interpreter.has_function("f"));
  EXPECT_EQ(run(interpreter, "circuit c { }"), "Null");
  EXPECT_TRUE(interpreter.has_circuit("c"));
}

TEST(Evaluator, CopiesKeepTheirAmplitudesWhenTheRegisterChanges) {
  AclInterpreter interpreter;
  // `let b = a` shares the amplitudes, and the gate on `a` must then write to a buffer of its own,
  // or `b` would change sign too.
  EXPECT_EQ(run(interpreter, "\u25EC<1> a let b = a \u29C8 a \"PHASE\" 3.141592653589793 b"),
            "Register { qubits: 1, amplitudes: [0.7071067811865475, 0.7071067811865475] }");
  EXPECT_EQ(describe(interpreter.variable("a")),
            "Register { qubits: 1, amplitudes: [0.7071067811865475, -0.7071067811865475] }");
  // Two registers of one qubit, now separate: 2 + 2 amplitudes.
  EXPECT_EQ(interpreter.live_amplitudes(), 4u);
  EXPECT_EQ(run(interpreter, "\u27D3 a \u27D3 b"),
            "Measured { outcome: 1, probability: 0.4999999999999999 }");
  // Measuring gives the amplitudes back, so the count returns to zero.
  EXPECT_EQ(interpreter.live_amplitudes(), 0u);
}

TEST(Evaluator, RefusesRegistersBeyondTheLimits) {
  {
    AclInterpreter interpreter;
    // The qubit count is cut to eight bits before the check: 300 - 256 = 44, which is the number
    // in the message.
    EXPECT_EQ(run(interpreter, "\u25EC<300> q"),
              "error: Register too large: 44 qubits, at most 24");
    EXPECT_EQ(run(interpreter, "\u25EC<25> q"), "error: Register too large: 25 qubits, at most 24");
    // A refused register leaves neither an output nor a binding.
    EXPECT_TRUE(interpreter.take_draw_commands().empty());
    EXPECT_TRUE(interpreter.variable("q").is_null());
  }
  Limits limits;
  // Room for exactly one register of four qubits, 2^4 = 16.
  limits.max_amplitudes = 16;
  AclInterpreter interpreter(limits);
  EXPECT_EQ(run(interpreter, "\u25EC<4> a \u25EC<1> b"),
            "error: Register too large: 2 more amplitudes with 16 held, at most 16");
  // The register a name holds alone is given back before its successor is made.
  EXPECT_EQ(run(interpreter, "\u25EC<4> a \u27D3 z"), "Measured { outcome: 0, probability: 1.0 }");
  // A gate on a shared register needs a second buffer.
  EXPECT_EQ(run(interpreter, "let c = a \u29C8 a \"HADAMARD\""),
            "error: Register too large: 16 more amplitudes with 16 held, at most 16");
  // `let c = 0` ends the sharing left by the failed run, so the 16 amplitudes of `a` can be given
  // back. The new `a` takes 8, and the gate's copy takes 8 more, which just reaches 16. `c` keeps
  // the untouched eight, each with probability 1/8, and the tie goes to index 7.
  EXPECT_EQ(run(interpreter, "let c = 0 \u25EC<3> a let c = a \u29C8 a \"HADAMARD\" \u27D3 c"),
            "Measured { outcome: 7, probability: 0.12499999999999997 }");
}

TEST(Evaluator, HoldsTwoFullRegistersAndNoMore) {
  AclInterpreter interpreter;
  // 2^24 amplitudes twice is 33554432, exactly the default total. Measuring the unbound z keeps
  // the printed result short; ending on a register would print millions of amplitudes.
  EXPECT_EQ(run(interpreter, "\u25EC<24> a \u25EC<24> b \u27D3 z"),
            "Measured { outcome: 0, probability: 1.0 }");
  // Even the single amplitude of a register with zero qubits is one too many.
  EXPECT_EQ(run(interpreter, "\u25EC<0> c"),
            "error: Register too large: 1 more amplitudes with 33554432 held, at most 33554432");
  // Measuring `a` frees half of the total, so the register refused above now fits.
  EXPECT_EQ(run(interpreter, "\u27D3 a \u25EC<0> c \u27D3 c"),
            "Measured { outcome: 0, probability: 1.0 }");
}

TEST(Evaluator, EndlessRecursionIsAnErrorNotACrash) {
  AclInterpreter interpreter;
  EXPECT_EQ(run(interpreter, "\u2625 a x fn f() { f() } f()"),
            "error: Call depth limit exceeded: more than 1024 nested evaluations");
  // Outputs made before the error wait for the next caller.
  EXPECT_EQ(outputs_of(interpreter), std::vector<std::string>{"entangle a partner=x"});
  // The depth count starts again after a failed run, so the interpreter stays usable.
  EXPECT_EQ(run(interpreter, "let ok = 1"), "Int(1)");
  // Here the recursion passes through an if block whose condition stays 1, so nesting through
  // blocks must meet the same limit.
  EXPECT_EQ(run(interpreter, "fn g(n) { if n { g(n) } } g(1)"),
            "error: Call depth limit exceeded: more than 1024 nested evaluations");
}

TEST(Evaluator, FanOutThroughCallsIsBounded) {
  Limits limits;
  // The calls nest only a few levels deep, so the depth limit would not stop them. The fan-out is
  // 8 * 6 * 8 * 8 = 3072 calls of a(), well over 1000 steps.
  limits.max_steps = 1000;
  AclInterpreter interpreter(limits);
  EXPECT_EQ(run(interpreter,
                "fn a() { \u2625 x } fn b() { a() a() a() a() a() a() a() a() } "
                "fn c() { b() b() b() b() b() b() b() b() } fn d() { c() c() c() c() c() c() } "
                "fn e() { d() d() d() d() d() d() d() d() } e()"),
            "error: Run too long: more than 1000 evaluation steps");
  // The step budget belongs to one run, so the next run starts with a full one.
  EXPECT_EQ(run(interpreter, "let later = 1"), "Int(1)");

  Limits work;
  // Making 2^6 = 64 amplitudes fits in 100, but the gate's pass over the same 64 does not.
  work.max_amplitude_work = 100;
  AclInterpreter busy(work);
  EXPECT_EQ(run(busy, "\u25EC<6> q \u29C8 q \"HADAMARD\""),
            "error: Run too long: more than 100 amplitude operations");
}

TEST(Evaluator, ARunStoppedByTheWorkLimitKeepsEarlierBindings) {
  Limits work;
  work.max_amplitude_work = 6;
  AclInterpreter interpreter(work);
  const std::string four = "Register { qubits: 2, amplitudes: [0.5, 0.5, 0.5, 0.5] }";
  EXPECT_EQ(run(interpreter, "\u25EC<2> q"), four);
  // r's four amplitudes fit the run's six; q's successor would need four more.
  EXPECT_EQ(run(interpreter, "\u25EC<2> r \u25EC<2> q"),
            "error: Run too long: more than 6 amplitude operations");
  // The work limit is checked before the old register is given up, so `q` still holds the four
  // amplitudes of the first run.
  EXPECT_EQ(run(interpreter, "q"), four);
  // `r` was bound before the run stopped, and an error does not undo it.
  EXPECT_EQ(run(interpreter, "r"), four);
}

TEST(Evaluator, PendingOutputsKeepTheNewest) {
  Limits limits;
  // The fourth output pushes out the oldest, so `a` is lost and b, c, d remain in order.
  limits.max_pending_outputs = 3;
  AclInterpreter interpreter(limits);
  run(interpreter, "\u2625 a \u2625 b \u2625 c \u2625 d");
  EXPECT_EQ(outputs_of(interpreter),
            (std::vector<std::string>{"entangle b partner=default", "entangle c partner=default",
                                      "entangle d partner=default"}));
}

}  // namespace
}  // namespace ovex::acl
