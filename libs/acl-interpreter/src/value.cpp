/*
 * Gives runtime values a truth value for `if` and a readable description. Both functions visit the
 * value variant with one lambda for each type it handles, so a new alternative needs a case in
 * both.
 */
#include "acl/value.h"

#include <string>

#include "acl/token.h"

#include "overload.h"

namespace ovex::acl {

namespace {

// Uses format_f64 for the elements, so 0.5 and 1 appear as "[0.5, 1.0]"; an empty list gives "[]".
std::string numbers(const std::vector<double>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += format_f64(list[i]);
  }
  return out + "]";
}

}  // namespace

// Null, zero and missing or empty text are false. Registers, vectors and measurements are true
// whatever they contain, even a measured outcome of 0. NaN is true as well, since it does not
// equal 0.0, while -0.0 is false.
bool truthy(const Value& value) {
  return std::visit(Overload{
                        [](const NullValue&) { return false; },
                        [](std::int64_t v) { return v != 0; },
                        [](double v) { return !(v == 0.0); },
                        [](const SharedText& v) { return v && !v->empty(); },
                        [](const RegisterValue&) { return true; },
                        [](const std::vector<double>&) { return true; },
                        [](const MeasuredValue&) { return true; },
                    },
                    value.value);
}

// The type name is part of the text, which keeps `Int(1)`, `Number(1.0)` and `Text("1")` apart.
std::string describe(const Value& value) {
  return std::visit(Overload{
                        [](const NullValue&) { return std::string("Null"); },
                        [](std::int64_t v) { return "Int(" + std::to_string(v) + ")"; },
                        [](double v) { return "Number(" + format_f64(v) + ")"; },
                        [](const SharedText& v) { return "Text(" + quoted(v ? *v : "") + ")"; },
                        [](const RegisterValue& v) {
                          return "Register { qubits: " + std::to_string(v.qubits) +
                                 ", amplitudes: " + numbers(v.values()) + " }";
                        },
                        [](const std::vector<double>& v) { return "Vector(" + numbers(v) + ")"; },
                        [](const MeasuredValue& v) {
                          return "Measured { outcome: " + std::to_string(v.outcome) +
                                 ", probability: " + format_f64(v.probability) + " }";
                        },
                    },
                    value.value);
}

}  // namespace ovex::acl
