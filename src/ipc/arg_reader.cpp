/*
 * Reads JSON arguments into C++ values and words the error when one does not fit. Scalar readers
 * take a pointer that is null for a missing member, and fail with a bare cause that the router
 * wraps with command and key. RecordReader settles the shape once in its constructor, and its
 * lookups rely on that.
 */
#include "ipc/arg_reader.h"

#include <fmt/format.h>

namespace ovex::ipc {

std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      // The dump keeps quotes and escapes, so the text 10 shows as string "10" and cannot be
      // mistaken for a number.
      return fmt::format("string {}", value.dump());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_value(value), expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_value(value), expected);
}

std::string missing_field(std::string_view field) {
  return fmt::format("missing field `{}`", field);
}

std::string missing_key_cause(std::string_view expected) {
  return fmt::format("missing value, expected {}", expected);
}

// The wording follows the count: two names are joined by "or", three become a comma-separated list
// after "one of", and an empty list still gives a full sentence.
std::string unknown_variant(std::string_view got, std::span<const std::string_view> variants) {
  std::string expected;
  if (variants.empty()) {
    expected = "there are no variants";
  } else if (variants.size() == 1) {
    expected = fmt::format("`{}`", variants[0]);
  } else if (variants.size() == 2) {
    expected = fmt::format("`{}` or `{}`", variants[0], variants[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i) expected += ", ";
      expected += fmt::format("`{}`", variants[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", got, expected);
}

std::string invalid_length(std::size_t got, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", got, expected);
}

Result<std::string> ArgReader<std::string>::read(const Json* value) {
  if (!value) return fail(missing_key_cause("a string"));
  if (!value->is_string()) return fail(invalid_type(*value, "a string"));
  return value->get<std::string>();
}

Result<bool> ArgReader<bool>::read(const Json* value) {
  if (!value) return fail(missing_key_cause("a boolean"));
  if (!value->is_boolean()) return fail(invalid_type(*value, "a boolean"));
  return value->get<bool>();
}

Result<float> ArgReader<float>::read(const Json* value) {
  if (!value) return fail(missing_key_cause("f32"));
  // Integers pass as well as fractions, so 1 reads as 1.0, while the text "1" is refused.
  if (!value->is_number()) return fail(invalid_type(*value, "f32"));
  return static_cast<float>(value->get<double>());
}

Result<double> ArgReader<double>::read(const Json* value) {
  if (!value) return fail(missing_key_cause("f64"));
  if (!value->is_number()) return fail(invalid_type(*value, "f64"));
  return value->get<double>();
}

// Keeps the pointer and the field list without copying, so what they refer to must outlive the
// reader. With three fields, an array of two fails with "invalid length 2" and one of four with
// "invalid length 4". An object passes here whatever its members are.
RecordReader::RecordReader(const Json* value, std::string_view record_name,
                           std::span<const std::string_view> fields)
    : value_(value), fields_(fields) {
  const std::string expected = fmt::format("struct {}", record_name);
  if (!value_) {
    shape_error_ = missing_key_cause(expected);
  } else if (value_->is_array()) {
    // Too few values name the record; too many are reported the way a
    // sequence reader sees them, once it finds values left over.
    if (value_->size() < fields_.size())
      shape_error_ = invalid_length(
          value_->size(), fmt::format("struct {} with {} elements", record_name, fields_.size()));
    else if (value_->size() > fields_.size())
      shape_error_ = invalid_length(value_->size(), "fewer elements in array");
  } else if (!value_->is_object()) {
    shape_error_ = invalid_type(*value_, expected);
  }
}

// Null means a shape error or an absent member; shape_error tells the two apart.
const Json* RecordReader::field(std::size_t index) const {
  if (shape_error_) return nullptr;
  // An index below the field count is in range, since the constructor refused arrays of another
  // length.
  if (value_->is_array()) return &(*value_)[index];
  auto it = value_->find(std::string(fields_[index]));
  return it == value_->end() ? nullptr : &*it;
}

std::vector<std::pair<std::size_t, const Json*>> RecordReader::present_in_order() const {
  std::vector<std::pair<std::size_t, const Json*>> out;
  if (shape_error_) return out;
  if (value_->is_array()) {
    for (std::size_t i = 0; i < fields_.size(); ++i) out.emplace_back(i, &(*value_)[i]);
    return out;
  }
  // The outer loop walks the members, so the object's order decides: fields a, b and members b, x,
  // a give indices 1, 0. Unlisted members such as x are skipped without an error.
  for (auto it = value_->begin(); it != value_->end(); ++it) {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i] == it.key()) out.emplace_back(i, &it.value());
  }
  return out;
}

}  // namespace ovex::ipc
