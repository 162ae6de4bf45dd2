#include "zns/zns_resolution.h"

#include <nlohmann/json.hpp>

#include <set>
#include <vector>

namespace ovex::zns {

namespace {

using nlohmann::json;

// Walks the text once to refuse a key that appears twice in one object, which
// the ordinary reader would silently collapse.
class DuplicateKeyCheck : public nlohmann::json_sax<json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& value) override {
    if (!keys_.back().insert(value).second) {
      duplicate = value;
      return false;
    }
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

  std::optional<std::string> duplicate;
  std::optional<std::string> error;

 private:
  std::vector<std::set<std::string>> keys_;
};

Result<std::optional<std::string>> optional_text(const json& value, const char* key) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string())
    return fail(std::string("invalid type for `") + key + "`, expected a string or null");
  return std::optional<std::string>(value.get<std::string>());
}

Result<ZnsResolution> from_values(const json* success, const json* domain, const json* cip,
                                  const json* name, const json* owner, const json* registered) {
  if (!success) return fail("missing field `success`");
  if (!domain) return fail("missing field `domain`");
  if (!success->is_boolean()) return fail("invalid type for `success`, expected a boolean");
  if (!domain->is_string()) return fail("invalid type for `domain`, expected a string");
  ZnsResolution out;
  out.success = success->get<bool>();
  out.domain = domain->get<std::string>();
  const std::pair<const json*, std::optional<std::string>*> optional_fields[] = {
      {cip, &out.cip}, {name, &out.name}, {owner, &out.owner}, {registered, &out.registered}};
  const char* keys[] = {"cip", "name", "owner", "registered"};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!optional_fields[i].first) continue;
    auto text = optional_text(*optional_fields[i].first, keys[i]);
    if (!text) return std::unexpected(text.error());
    *optional_fields[i].second = std::move(*text);
  }
  return out;
}

}  // namespace

Result<ZnsResolution> read_zns_resolution(std::string_view text) {
  DuplicateKeyCheck check;
  json::sax_parse(text, &check);
  if (check.duplicate) return fail("duplicate field `" + *check.duplicate + "`");
  if (check.error) return fail(*check.error);

  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  if (value.is_array()) {
    if (value.size() != 6) {
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected struct ZnsResolution with 6 elements");
    }
    return from_values(&value[0], &value[1], &value[2], &value[3], &value[4], &value[5]);
  }
  if (!value.is_object()) return fail("invalid type, expected struct ZnsResolution");
  auto field = [&](const char* key) -> const json* {
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  return from_values(field("success"), field("domain"), field("cip"), field("name"), field("owner"),
                     field("registered"));
}

}  // namespace ovex::zns
