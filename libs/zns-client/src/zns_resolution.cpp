/*
 * Turns an answer body into a ZnsResolution, accepting either an object or a six-element array.
 * Both shapes are reduced to six pointers into the parsed value and go through from_values(), so
 * type checks and error texts are the same for both. The first problem found ends the reading with
 * an error.
 */
#include "zns/zns_resolution.h"

#include "core/json.h"

namespace ovex::zns {

namespace {

using json = SortedJson;

Result<std::optional<std::string>> optional_text(const json& value, const char* key) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string())
    return fail(std::string("invalid type for `") + key + "`, expected a string or null");
  return std::optional<std::string>(value.get<std::string>());
}

// A null pointer means the key was absent, which is different from a JSON null. For `success`,
// absence gives "missing field" and a JSON null gives "invalid type"; for the four optional values
// both leave the field empty.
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
  // Must keep the order of optional_fields, as the shared index picks the name used in the error.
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
  // The house reader refuses a key given twice and anything after the value.
  auto parsed = parse_json<json>(text, JsonLimits{.refuse_duplicate_keys = true});
  if (!parsed) return fail(parsed.error());
  const json& value = *parsed;
  if (value.is_array()) {
    if (value.size() != 6) {
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected struct ZnsResolution with 6 elements");
    }
    // These pointers are never null, so a short array has to be refused by the length check above.
    return from_values(&value[0], &value[1], &value[2], &value[3], &value[4], &value[5]);
  }
  if (!value.is_object()) return fail("invalid type, expected struct ZnsResolution");
  // The returned pointer refers into `parsed`, which lives until from_values() has copied the
  // texts out.
  auto field = [&](const char* key) -> const json* {
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  return from_values(field("success"), field("domain"), field("cip"), field("name"), field("owner"),
                     field("registered"));
}

}  // namespace ovex::zns
