#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "acl/ast.h"

namespace ovex::acl {

// Register amplitudes are shared between copies of a value and replaced, never
// changed, while more than one value holds them: the language copies values on
// every read and store, and sharing keeps that cheap without being observable.
// Every buffer counts itself in the interpreter's tally while it lives, so the
// interpreter can refuse a register that would take it past its limit.
struct AmplitudeTally {
  std::atomic<std::size_t> live{0};
};

struct RegisterValue {
  std::shared_ptr<std::vector<double>> amplitudes;
  std::uint8_t qubits = 0;

  const std::vector<double>& values() const { return *amplitudes; }
  std::size_t size() const { return amplitudes ? amplitudes->size() : 0; }
};

struct MeasuredValue {
  std::size_t outcome = 0;
  double probability = 0.0;
};

struct NullValue {};

struct Value {
  using Variant = std::variant<NullValue, std::int64_t, double, SharedText, RegisterValue,
                               std::vector<double>, MeasuredValue>;

  Value() : value(NullValue{}) {}
  template <class T>
  requires(!std::is_same_v<std::decay_t<T>, Value>) Value(T&& v) : value(std::forward<T>(v)) {}

  static Value text(std::string s) {
    return Value(std::make_shared<const std::string>(std::move(s)));
  }

  bool is_null() const { return std::holds_alternative<NullValue>(value); }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T& as() const {
    return std::get<T>(value);
  }

  Variant value;
};

// Null is false; Int and Number are false only at zero (NaN is true); Text only
// when empty; registers, vectors and measurements are always true.
bool truthy(const Value& value);

// A readable text form for tests and the script runner: Int(3), Text("a"),
// Register { qubits: 1, amplitudes: [0.7071067811865475, ...] }.
std::string describe(const Value& value);

}  // namespace ovex::acl
