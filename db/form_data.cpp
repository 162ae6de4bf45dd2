/*
 * Turns a multipart/form-data request body into a JSON record in two steps. First the body is cut
 * at its boundary into named parts; then those parts are folded in order into one object, with
 * plain text read as a truth value, a number or a string. The cutting works on views into the
 * caller's body, and just the names, file names and contents are copied out. Bad framing ends the
 * work with a 400 error and no partial result.
 */
#include "db/form_data.h"

#include <boost/beast/core/string.hpp>

#include <cctype>
#include <charconv>
#include <cmath>

namespace ovex::db {

namespace {

constexpr int kMaxJsonDepth = 64;

// Strips spaces and tabs but not line breaks, and returns a view into the same buffer, so the
// caller's text must outlive the result.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of a parameter ("name=value" or name="value") in a header value
// of ";"-separated items after the first.
std::optional<std::string> parameter(std::string_view value, std::string_view key) {
  // The first item is the header's main value, such as form-data, so it is skipped even if it
  // holds an equals sign.
  bool first = true;
  while (!value.empty()) {
    // A semicolon inside a quoted value does not end it.
    std::size_t end = 0;
    bool quoted = false;
    for (; end < value.size(); ++end) {
      if (value[end] == '"') quoted = !quoted;
      if (value[end] == ';' && !quoted) break;
    }
    std::string_view item = trimmed(value.substr(0, end));
    value = end < value.size() ? value.substr(end + 1) : std::string_view();
    if (first) {
      first = false;
      continue;
    }
    auto eq = item.find('=');
    if (eq == std::string_view::npos || !boost::beast::iequals(trimmed(item.substr(0, eq)), key))
      continue;
    std::string_view text = trimmed(item.substr(eq + 1));
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
      text = text.substr(1, text.size() - 2);
    // The first match wins. A parameter given as name="" yields an empty string, which callers can
    // tell from an absent one.
    return std::string(text);
  }
  return std::nullopt;
}

ApiError malformed() {
  return ApiError{400, "Failed to load the submitted data due to invalid formatting."};
}

// A text as the SDK's own form reading infers it: a number only when it is
// written exactly as the number's shortest form would be.
Json inferred(const std::string& text) {
  if (text == "true") return true;
  if (text == "false") return false;
  if (text.empty() || !(text.front() == '-' || (text.front() >= '0' && text.front() <= '9')))
    return text;
  // Only digits, dots and minus signs go on to the number parser, so 1e5 stays text although
  // from_chars would accept it.
  if (text.find_first_not_of("-.0123456789") != std::string::npos) return text;
  double number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) return text;
  Json value = number;
  // Below 9.0e15 a double holds whole numbers exactly and the cast cannot overflow. Storing 42 as
  // an integer lets it be written back as 42, without a fraction.
  if (number == std::trunc(number) && std::abs(number) < 9.0e15)
    value = static_cast<std::int64_t>(number);
  // Writing the number back and comparing keeps text that a number would alter: 007 would come
  // back as 7 and 1.50 as 1.5, so both stay strings, while 1.5 becomes a number.
  return dump(value) == text ? value : Json(text);
}

}  // namespace

ApiError file_upload_refused() {
  return ApiError{400, "File uploads are not supported: no field here holds a file."};
}

bool is_form_data(std::string_view content_type) {
  std::string_view type = trimmed(content_type.substr(0, content_type.find(';')));
  return boost::beast::iequals(type, "multipart/form-data");
}

ApiResult<std::vector<FormPart>> read_form_data(std::string_view content_type,
                                                std::string_view body) {
  auto boundary = parameter(content_type, "boundary");
  if (!boundary || boundary->empty()) return api_fail(400, "Missing multipart boundary.");
  const std::string dash_boundary = "--" + *boundary;
  // The line break belongs to the delimiter, so it is not counted as the last bytes of a part's
  // content.
  const std::string delimiter = "\r\n" + dash_boundary;
  // The first boundary may open the body or follow a preamble.
  std::size_t at = dash_boundary.size();
  if (!body.starts_with(dash_boundary)) {
    auto found = body.find(delimiter);
    if (found == std::string_view::npos) return std::unexpected(malformed());
    at = found + delimiter.size();
  }
  std::vector<FormPart> parts;
  while (true) {
    std::string_view rest = body.substr(at);
    // Two dashes straight after a boundary mark the closing one; whatever follows is ignored.
    if (rest.starts_with("--")) return parts;
    // Padding may stand between boundary and line break. The min covers a rest with nothing but
    // padding, where the search gives npos and substr would throw.
    rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(" \t")));
    if (!rest.starts_with("\r\n")) return std::unexpected(malformed());
    rest.remove_prefix(2);
    // Header lines, then an empty line; a part may have no headers at all.
    std::size_t head_end = rest.starts_with("\r\n") ? 0 : rest.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return std::unexpected(malformed());
    std::string_view head = rest.substr(0, head_end);
    // With headers, the last header's line break and the empty line make 4 bytes to skip; without
    // them there is just the 2-byte empty line.
    std::string_view after_head = rest.substr(head_end + (head_end == 0 ? 2 : 4));
    auto content_end = after_head.find(delimiter);
    if (content_end == std::string_view::npos) return std::unexpected(malformed());
    FormPart part;
    part.content = std::string(after_head.substr(0, content_end));
    bool named = false;
    while (!head.empty()) {
      auto line_end = head.find("\r\n");
      std::string_view line = head.substr(0, line_end);
      head = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
      auto colon = line.find(':');
      if (colon == std::string_view::npos) return std::unexpected(malformed());
      if (!boost::beast::iequals(trimmed(line.substr(0, colon)), "content-disposition")) continue;
      std::string_view value = trimmed(line.substr(colon + 1));
      if (!boost::beast::iequals(trimmed(value.substr(0, value.find(';'))), "form-data"))
        return std::unexpected(malformed());
      auto name = parameter(value, "name");
      if (!name) return std::unexpected(malformed());
      part.name = std::move(*name);
      part.filename = parameter(value, "filename");
      named = true;
    }
    // A part needs a form-data disposition with a name, since the record has no key to file it
    // under otherwise.
    if (!named) return std::unexpected(malformed());
    parts.push_back(std::move(part));
    // Both views point into body, so their distance plus the content length gives the offset just
    // past the next boundary, where the loop expects to start.
    at = static_cast<std::size_t>(after_head.data() - body.data()) + content_end + delimiter.size();
  }
}

ApiResult<Json> form_record(const std::vector<FormPart>& parts) {
  Json record = Json::object();
  for (const auto& part : parts) {
    // The mere presence of a file name counts as a file, even an empty one.
    if (part.filename) return std::unexpected(file_upload_refused());
    if (part.name == "@jsonPayload") {
      auto payload = parse_json(part.content, JsonLimits{.max_depth = kMaxJsonDepth});
      if (!payload || !payload->is_object()) return std::unexpected(malformed());
      // Payload keys replace earlier values of the same name, whereas a text part coming later is
      // appended to them.
      for (auto& [key, value] : payload->items()) record[key] = std::move(value);
      continue;
    }
    Json value = inferred(part.content);
    auto existing = record.find(part.name);
    if (existing == record.end()) {
      record[part.name] = std::move(value);
    } else {
      // The second value turns a single one into a list: parts 1 and 2 under one name give [1,2],
      // and a third is pushed onto that. A list that came from a payload is extended the same way.
      if (!existing->is_array()) *existing = Json::array({std::move(*existing)});
      existing->push_back(std::move(value));
    }
  }
  return record;
}

}  // namespace ovex::db
