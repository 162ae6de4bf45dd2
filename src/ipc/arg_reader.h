#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace ovex::ipc {

// Texts for values that do not read, in the wording users of the command set
// already know from the page's console: "invalid type: string \"10\", expected i32".
std::string describe_value(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);
std::string missing_field(std::string_view field);
std::string unknown_variant(std::string_view got, std::span<const std::string_view> variants);
std::string invalid_length(std::size_t got, std::string_view expected);

// Reads one argument of type T from its JSON member. `value` is null when the
// member is missing; only optional types accept that. Modules specialise this
// for their records and enumerations, giving `type_name` as the command table
// writes the type and `read` that returns the reader's cause on failure.
template <class T>
struct ArgReader;

template <>
struct ArgReader<std::string> {
  static constexpr std::string_view type_name = "text";
  static Result<std::string> read(const Json* value);
};

template <>
struct ArgReader<bool> {
  static constexpr std::string_view type_name = "bool";
  static Result<bool> read(const Json* value);
};

template <>
struct ArgReader<float> {
  static constexpr std::string_view type_name = "f32";
  static Result<float> read(const Json* value);
};

template <>
struct ArgReader<double> {
  static constexpr std::string_view type_name = "f64";
  static Result<double> read(const Json* value);
};

// Readers are only handed a missing member when their type is optional; the
// router words the error for a missing required key itself.
std::string missing_key_cause(std::string_view expected);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = is_optional<T>::value;

template <class Int>
requires std::is_integral_v<Int> &&(!std::is_same_v<Int, bool>)struct IntegerReader {
  static constexpr std::string_view name() {
    if constexpr (std::is_same_v<Int, std::int8_t>)
      return "i8";
    else if constexpr (std::is_same_v<Int, std::int16_t>)
      return "i16";
    else if constexpr (std::is_same_v<Int, std::int32_t>)
      return "i32";
    else if constexpr (std::is_same_v<Int, std::int64_t>)
      return "i64";
    else if constexpr (std::is_same_v<Int, std::uint8_t>)
      return "u8";
    else if constexpr (std::is_same_v<Int, std::uint16_t>)
      return "u16";
    else if constexpr (std::is_same_v<Int, std::uint32_t>)
      return "u32";
    else
      return "u64";
  }

  static Result<Int> read(const Json* value) {
    if (!value) return fail(missing_key_cause(name()));
    if (value->is_number_unsigned()) {
      auto v = value->get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
        return fail(invalid_value(*value, name()));
      return static_cast<Int>(v);
    }
    if (value->is_number_integer()) {
      auto v = value->get<std::int64_t>();
      if constexpr (std::is_unsigned_v<Int>) {
        if (v < 0) return fail(invalid_value(*value, name()));
        if (static_cast<std::uint64_t>(v) > std::numeric_limits<Int>::max())
          return fail(invalid_value(*value, name()));
      } else {
        if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max())
          return fail(invalid_value(*value, name()));
      }
      return static_cast<Int>(v);
    }
    return fail(invalid_type(*value, name()));
  }
};

template <>
struct ArgReader<std::int8_t> : IntegerReader<std::int8_t> {
  static constexpr std::string_view type_name = "i8";
};
template <>
struct ArgReader<std::int32_t> : IntegerReader<std::int32_t> {
  static constexpr std::string_view type_name = "i32";
};
template <>
struct ArgReader<std::int64_t> : IntegerReader<std::int64_t> {
  static constexpr std::string_view type_name = "i64";
};
template <>
struct ArgReader<std::uint16_t> : IntegerReader<std::uint16_t> {
  static constexpr std::string_view type_name = "u16";
};
template <>
struct ArgReader<std::uint32_t> : IntegerReader<std::uint32_t> {
  static constexpr std::string_view type_name = "u32";
};
template <>
struct ArgReader<std::uint64_t> : IntegerReader<std::uint64_t> {
  static constexpr std::string_view type_name = "u64";
};

template <class T>
struct ArgReader<std::optional<T>> {
  static inline const std::string type_name = "optional " + std::string(ArgReader<T>::type_name);
  static Result<std::optional<T>> read(const Json* value) {
    if (!value || value->is_null()) return std::optional<T>{};
    auto inner = ArgReader<T>::read(value);
    if (!inner) return fail(inner.error());
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
struct ArgReader<std::vector<T>> {
  static inline const std::string type_name = "list of " + std::string(ArgReader<T>::type_name);
  static Result<std::vector<T>> read(const Json* value) {
    if (!value) return fail(missing_key_cause("a sequence"));
    if (!value->is_array()) return fail(invalid_type(*value, "a sequence"));
    std::vector<T> out;
    out.reserve(value->size());
    for (const auto& element : *value) {
      auto item = ArgReader<T>::read(&element);
      if (!item) return fail(item.error());
      out.push_back(std::move(*item));
    }
    return out;
  }
};

// Reads records that arrive either as an object of named members or as an array
// of exactly as many values as the record has fields, in field order. Present
// members are read in the order they appear; missing required fields are
// reported after that, as the page's JSON layer does.
class RecordReader {
 public:
  RecordReader(const Json* value, std::string_view record_name,
               std::span<const std::string_view> fields);

  // The error when the value is not a record at all (or an array of the wrong
  // length); empty when reading may go on.
  const std::optional<std::string>& shape_error() const { return shape_error_; }

  // The value of field `index`, or null when it is missing (object form only).
  const Json* field(std::size_t index) const;

  // Members in the order reading should visit them: (field index, value).
  std::vector<std::pair<std::size_t, const Json*>> present_in_order() const;

 private:
  const Json* value_;
  std::span<const std::string_view> fields_;
  std::optional<std::string> shape_error_;
};

// Reads a unit enumeration from its lower-case variant name.
template <class E>
Result<E> read_variant(const Json* value, std::span<const std::string_view> names,
                       std::span<const E> variants) {
  if (!value) return fail(missing_key_cause("variant identifier"));
  if (!value->is_string()) return fail(invalid_type(*value, "variant identifier"));
  const auto& text = value->get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return variants[i];
  return fail(unknown_variant(text, names));
}

}  // namespace ovex::ipc
