#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ovex::acl {

struct AstNode;
using Block = std::vector<AstNode>;
using Program = std::vector<AstNode>;

// An owned child that copies deeply, so a copied tree shares nothing with its source.
template <class T>
class Box {
 public:
  Box() : value_(std::make_unique<T>()) {}
  Box(T value) : value_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : value_(std::make_unique<T>(*other.value_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) value_ = std::make_unique<T>(*other.value_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  const T& operator*() const { return *value_; }
  T& operator*() { return *value_; }
  const T* operator->() const { return value_.get(); }
  T* operator->() { return value_.get(); }

 private:
  std::unique_ptr<T> value_;
};

struct FnDef {
  std::string name;
  std::vector<std::string> params;
  Block body;
};
struct CircuitDef {
  std::string name;
  std::uint8_t angle_arg = 3;
  std::uint8_t paren_arg = 1;
  Block body;
};
struct LetStmt {
  std::string name;
  Box<AstNode> value;
};
struct ReturnStmt {
  Box<AstNode> value;
};
struct SuperposeOp {
  std::string name;
  std::uint8_t qubits = 3;
};
struct GateOp {
  std::string target;
  std::string gate = "IDENTITY";
  std::optional<double> param;
};
struct EntangleOp {
  std::string name;
  std::string partner = "default";
};
struct MeasureOp {
  std::string target;
};
struct NeuralOp {
  std::string name;
  std::string network = "default";
};
struct CallExpr {
  std::string name;
  std::vector<AstNode> args;
};
struct IdentExpr {
  std::string name;
};
// String literals are never changed after parsing, so a copied tree and every
// value read from the literal share one buffer instead of copying the text.
using SharedText = std::shared_ptr<const std::string>;

struct StringExpr {
  SharedText text;
};
struct NumberExpr {
  double value = 0.0;
};
struct IntExpr {
  std::int64_t value = 0;
};
struct IfStmt {
  Box<AstNode> condition;
  Block then_block;
  std::optional<Block> else_block;
};
struct EmptyStmt {};

struct AstNode {
  using Variant = std::variant<FnDef, CircuitDef, LetStmt, ReturnStmt, SuperposeOp, GateOp,
                               EntangleOp, MeasureOp, NeuralOp, CallExpr, IdentExpr, StringExpr,
                               NumberExpr, IntExpr, IfStmt, EmptyStmt>;

  AstNode() : node(EmptyStmt{}) {}
  template <class T>
  requires(!std::is_same_v<std::decay_t<T>, AstNode>) AstNode(T&& value)
      : node(std::forward<T>(value)) {}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(node);
  }
  template <class T>
  const T& as() const {
    return std::get<T>(node);
  }
  template <class T>
  T& as() {
    return std::get<T>(node);
  }

  Variant node;
};

// A readable, stable text form of a node or a program, for tests and the
// script runner: SuperposeOp { name: "q", qubits: 44 }.
std::string dump(const AstNode& node);
std::string dump(const Program& program);

}  // namespace ovex::acl
