/*
 * Turns a syntax tree into one line of text by walking it recursively. The node overload picks a
 * formatter by the variant's current alternative, and the list overload joins the results in
 * brackets; each calls the other until it reaches nodes without children. Nothing is kept between
 * calls, and the tree is only read.
 */
#include "acl/ast.h"

#include <string>

#include "acl/token.h"

#include "overload.h"

namespace ovex::acl {

namespace {

// Quoting keeps a comma inside a name apart from the separator: a and b give ["a", "b"], an empty
// list gives [].
std::string names(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += quoted(list[i]);
  }
  return out + "]";
}

}  // namespace

// Block and Program are the same vector type, so this also prints function bodies, branches and
// call arguments.
std::string dump(const Program& program) {
  std::string out = "[";
  for (std::size_t i = 0; i < program.size(); ++i) {
    if (i) out += ", ";
    out += dump(program[i]);
  }
  return out + "]";
}

// std::visit needs a formatter for every alternative, all returning std::string, hence the
// explicit string for EmptyStmt. A StringExpr must hold non-null text, since it is dereferenced
// here.
std::string dump(const AstNode& node) {
  return std::visit(
      Overload{
          [](const FnDef& n) {
            return "FnDef { name: " + quoted(n.name) + ", params: " + names(n.params) +
                   ", body: " + dump(n.body) + " }";
          },
          [](const CircuitDef& n) {
            return "CircuitDef { name: " + quoted(n.name) +
                   ", angle_arg: " + std::to_string(n.angle_arg) +
                   ", paren_arg: " + std::to_string(n.paren_arg) + ", body: " + dump(n.body) + " }";
          },
          [](const LetStmt& n) {
            return "LetStmt { name: " + quoted(n.name) + ", value: " + dump(*n.value) + " }";
          },
          [](const ReturnStmt& n) { return "ReturnStmt { value: " + dump(*n.value) + " }"; },
          [](const SuperposeOp& n) {
            // std::to_string widens the byte to int, so 44 prints as 44 and not as a comma
            // character.
            return "SuperposeOp { name: " + quoted(n.name) +
                   ", qubits: " + std::to_string(n.qubits) + " }";
          },
          [](const GateOp& n) {
            std::string param = n.param ? "Some(" + format_f64(*n.param) + ")" : "None";
            return "GateOp { target: " + quoted(n.target) + ", gate: " + quoted(n.gate) +
                   ", param: " + param + " }";
          },
          [](const EntangleOp& n) {
            return "EntangleOp { name: " + quoted(n.name) + ", partner: " + quoted(n.partner) +
                   " }";
          },
          [](const MeasureOp& n) { return "MeasureOp { target: " + quoted(n.target) + " }"; },
          [](const NeuralOp& n) {
            return "NeuralOp { name: " + quoted(n.name) + ", network: " + quoted(n.network) + " }";
          },
          [](const CallExpr& n) {
            return "CallExpr { name: " + quoted(n.name) + ", args: " + dump(n.args) + " }";
          },
          [](const IdentExpr& n) { return "IdentExpr(" + quoted(n.name) + ")"; },
          [](const StringExpr& n) { return "StringExpr(" + quoted(*n.text) + ")"; },
          [](const NumberExpr& n) { return "NumberExpr(" + format_f64(n.value) + ")"; },
          [](const IntExpr& n) { return "IntExpr(" + std::to_string(n.value) + ")"; },
          [](const IfStmt& n) {
            // A missing else prints None, while an empty else block prints Some([]).
            std::string otherwise = n.else_block ? "Some(" + dump(*n.else_block) + ")" : "None";
            return "IfStmt { condition: " + dump(*n.condition) +
                   ", then_block: " + dump(n.then_block) + ", else_block: " + otherwise + " }";
          },
          [](const EmptyStmt&) { return std::string("EmptyStmt"); },
      },
      node.node);
}

}  // namespace ovex::acl
