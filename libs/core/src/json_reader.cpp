#include <fmt/format.h>

#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/json.h"

namespace ovex {

namespace {

// Builds the value from the parser's events. Members of an ordered object are
// appended to its list, with a hash index per open object for repeated keys;
// a sorted object's own map already finds them in logarithmic time.
template <class J>
class TreeBuilder {
 public:
  using string_t = typename J::string_t;
  using object_t = typename J::object_t;
  static constexpr bool kOrdered = std::is_same_v<J, Json>;

  explicit TreeBuilder(JsonLimits limits) : limits_(limits) {}

  bool null() { return put(J(nullptr)) != nullptr; }
  bool boolean(bool value) { return put(J(value)) != nullptr; }
  bool number_integer(typename J::number_integer_t value) { return put(J(value)) != nullptr; }
  bool number_unsigned(typename J::number_unsigned_t value) { return put(J(value)) != nullptr; }
  bool number_float(typename J::number_float_t value, const string_t&) {
    return put(J(value)) != nullptr;
  }
  bool string(string_t& value) { return put(J(std::move(value))) != nullptr; }
  bool binary(typename J::binary_t& value) { return put(J::binary(std::move(value))) != nullptr; }
  bool start_object(std::size_t) { return open(J::object()); }
  bool start_array(std::size_t) { return open(J::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    if (!count()) return false;
    Open& top = open_.back();
    auto& object = *top.value->template get_ptr<object_t*>();
    if constexpr (kOrdered) {
      auto& members = static_cast<typename object_t::Container&>(object);
      auto [at, inserted] = top.index.try_emplace(name, members.size());
      if (!inserted) return repeated(name, members[at->second].second);
      members.emplace_back(std::move(name), nullptr);
      member_ = &members.back().second;
    } else {
      auto [at, inserted] = object.try_emplace(name);
      if (!inserted) return repeated(name, at->second);
      member_ = &at->second;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  J& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  struct Open {
    J* value;
    std::unordered_map<string_t, std::size_t> index;  // ordered objects only
  };

  // Places a finished value where the parser stands: the root, the next
  // element of the open array, or the member whose key came last. Values below
  // an open container stay put while it is open, so the pointers on the stack
  // remain valid.
  J* put(J value) {
    if (!count()) return nullptr;
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    J& top = *open_.back().value;
    if (top.is_array()) {
      auto& array = *top.template get_ptr<typename J::array_t*>();
      array.push_back(std::move(value));
      return &array.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  bool open(J container) {
    if (limits_.max_depth != 0 && open_.size() >= limits_.max_depth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    J* placed = put(std::move(container));
    if (!placed) return false;
    open_.push_back(Open{placed, {}});
    return true;
  }

  bool count() {
    if (limits_.max_values != 0 && ++values_ > limits_.max_values) {
      error_ = "too many values";
      return false;
    }
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  bool repeated(const string_t& name, J& earlier) {
    if (limits_.refuse_duplicate_keys) {
      error_ = fmt::format("duplicate field `{}`", name);
      return false;
    }
    member_ = &earlier;
    return true;
  }

  JsonLimits limits_;
  J root_;
  std::vector<Open> open_;
  J* member_ = nullptr;
  std::size_t values_ = 0;
  std::string error_;
};

}  // namespace

template <class J>
Result<J> parse_json(std::string_view text, JsonLimits limits) {
  // The library's lexer takes a NUL byte for the end of the input, so a value
  // followed by one and anything at all would be read as that value alone.
  // JSON has no place for a raw NUL (in a string it must be escaped), so any
  // text holding one is refused.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return fail(fmt::format("syntax error at byte {}: a NUL byte is not JSON", nul + 1));
  TreeBuilder<J> builder(limits);
  if (!J::sax_parse(text, &builder)) return fail(builder.error());
  return std::move(builder.root());
}

template Result<Json> parse_json<Json>(std::string_view, JsonLimits);
template Result<SortedJson> parse_json<SortedJson>(std::string_view, JsonLimits);

}  // namespace ovex
