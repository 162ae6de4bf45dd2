#include "db/api.h"

#include <fmt/format.h>
#include <algorithm>
#include <cctype>
#include <charconv>

#include "db/form_data.h"

namespace ovex::db {

namespace http = boost::beast::http;

namespace {

constexpr int kMaxJsonDepth = 64;
constexpr std::size_t kMaxTopics = 1000;
constexpr std::size_t kMaxTopicLength = 2500;
// Requests one batch may carry. PocketBase makes this a setting; here it is
// the size of the largest page a list answers, so that a page of records can
// be deleted in one go.
constexpr std::size_t kMaxBatchRequests = 1000;

constexpr std::string_view kAdminPage =
    "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>ovex-db</title></head>\n"
    "<body><p>This database server has no admin interface. Its records are kept by the "
    "browser and shown in its OvexAdmin panel.</p></body></html>\n";

struct QueryParams {
  std::vector<std::pair<std::string, std::string>> items;
  std::optional<std::string> get(std::string_view key) const {
    for (const auto& [k, v] : items) {
      if (k == key) return v;
    }
    return std::nullopt;
  }
};

std::optional<QueryParams> parse_query(std::string_view query) {
  QueryParams out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    auto key = percent_decode(part.substr(0, eq), true);
    auto value = percent_decode(eq == std::string_view::npos ? "" : part.substr(eq + 1), true);
    if (!key || !value) return std::nullopt;
    out.items.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

std::int64_t int_param(const QueryParams& params, std::string_view key, std::int64_t fallback) {
  auto text = params.get(key);
  if (!text) return fallback;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return fallback;
  return value;
}

bool bool_param(const QueryParams& params, std::string_view key) {
  auto text = params.get(key);
  return text && (*text == "1" || *text == "true" || *text == "True" || *text == "TRUE");
}

ListQuery list_query(const QueryParams& params) {
  ListQuery query;
  query.page = int_param(params, "page", 1);
  query.per_page = int_param(params, "perPage", 30);
  query.sort = params.get("sort").value_or("");
  query.filter = params.get("filter").value_or("");
  query.skip_total = bool_param(params, "skipTotal");
  return query;
}

// The "fields" option: comma-separated paths of what a record (or each item
// of a list) keeps, "*" standing for every key of its level ("id,title",
// "*,meta.tag"). The option's modifiers (":excerpt(200)") are not done here.
using FieldPath = std::vector<std::string>;
// Each path is matched against every key of every record of a page.
constexpr std::size_t kMaxFieldPaths = 256;

ApiResult<std::vector<FieldPath>> field_paths(const QueryParams& params) {
  std::vector<FieldPath> paths;
  auto text = params.get("fields");
  if (!text) return paths;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.empty()) continue;
    if (auto colon = item.find(':'); colon != std::string_view::npos) {
      auto modifier = item.substr(colon, item.find('(', colon) - colon);
      return api_fail(400, fmt::format("The fields modifier {} is not supported.", modifier),
                      Json{{"fields", field_error("validation_invalid_fields",
                                                  fmt::format("{} is not supported", modifier))}});
    }
    FieldPath path;
    while (!item.empty()) {
      auto dot = item.find('.');
      path.emplace_back(item.substr(0, dot));
      item = dot == std::string_view::npos ? std::string_view() : item.substr(dot + 1);
    }
    paths.push_back(std::move(path));
    if (paths.size() > kMaxFieldPaths)
      return api_fail(
          400, fmt::format("More than {} fields.", kMaxFieldPaths),
          Json{{"fields", field_error("validation_invalid_fields", "too many fields")}});
  }
  return paths;
}

// What `value` keeps of `paths`, each taken from `depth` on.
Json pick(const Json& value, const std::vector<const FieldPath*>& paths, std::size_t depth) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(pick(item, paths, depth));
    return out;
  }
  if (!value.is_object()) return value;
  Json out = Json::object();
  for (const auto& [key, child] : value.items()) {
    bool whole = false;
    std::vector<const FieldPath*> deeper;
    for (const FieldPath* path : paths) {
      const std::string& part = (*path)[depth];
      if (part != "*" && part != key) continue;
      if (path->size() == depth + 1)
        whole = true;
      else
        deeper.push_back(path);
    }
    if (whole)
      out[key] = child;
    else if (!deeper.empty() && (child.is_object() || child.is_array()))
      out[key] = pick(child, deeper, depth + 1);
  }
  return out;
}

// Applies the "fields" option to one answer: to each item of a list, or to
// the one record or collection.
void pick_fields(Json& answer, const std::vector<FieldPath>& paths) {
  if (paths.empty()) return;
  std::vector<const FieldPath*> all;
  for (const auto& path : paths) all.push_back(&path);
  if (auto items = answer.find("items"); items != answer.end() && answer.contains("totalItems"))
    *items = pick(*items, all, 0);
  else
    answer = pick(answer, all, 0);
}

// Options the API documents that ovex-db does not do, refused rather than
// ignored: relations, which no field here has.
std::optional<ApiError> unsupported_option(const QueryParams& params) {
  if (auto expand = params.get("expand"); expand && !expand->empty())
    return ApiError{400,
                    "Expanding relations (expand) is not supported: no field here is a relation.",
                    Json{{"expand", field_error("validation_invalid_expand", "not supported")}}};
  return std::nullopt;
}

// A realtime topic ("<collection>/*", then "?options=" and its JSON) whose
// options ask for what the stream does not do: every event of a topic goes
// out whole, so a filter, fields or expand there would be ignored.
std::optional<std::string> unsupported_topic_option(std::string_view topic) {
  auto question = topic.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  auto query = parse_query(topic.substr(question + 1));
  if (!query) return std::string("its options");
  auto options = query->get("options");
  if (!options) return std::nullopt;
  auto parsed = parse_json(*options, JsonLimits{.max_depth = kMaxJsonDepth});
  if (!parsed || !parsed->is_object()) return std::string("its options");
  auto inner = parsed->find("query");
  if (inner == parsed->end() || !inner->is_object()) return std::nullopt;
  for (const char* key : {"filter", "fields", "expand"}) {
    auto it = inner->find(key);
    if (it != inner->end() && !(it->is_string() && it->get_ref<const std::string&>().empty()) &&
        !it->is_null())
      return std::string(key);
  }
  return std::nullopt;
}

// Parses a request body as one JSON object. Nesting is limited so that no
// later walk over a stored value can run out of stack.
ApiResult<Json> parse_body(const std::string& body) {
  if (body.empty()) return Json::object();
  auto value = parse_json(body, JsonLimits{.max_depth = kMaxJsonDepth});
  if (!value || !value->is_object()) {
    return api_fail(400, "Failed to load the submitted data due to invalid formatting.");
  }
  return std::move(*value);
}

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return parts;
}

// The JSON text of a batch: the body itself, or, as the JavaScript SDK sends
// it, the "@jsonPayload" field of a multipart form. Files are refused: no
// field here holds one.
ApiResult<std::string> batch_payload(const Request& request) {
  std::string_view type = request[http::field::content_type];
  if (!is_form_data(type)) return request.body();
  auto parts = read_form_data(type, request.body());
  if (!parts) return std::unexpected(parts.error());
  std::optional<std::string> payload;
  for (auto& part : *parts) {
    if (part.filename || part.name != "@jsonPayload") return std::unexpected(file_upload_refused());
    payload = std::move(part.content);
  }
  if (!payload) return api_fail(400, "Missing @jsonPayload.");
  return std::move(*payload);
}

// The body of a create or update: a JSON object, or a form of text fields,
// which the SDK sends whenever it is handed a FormData.
ApiResult<Json> object_body(const Request& request) {
  std::string_view type = request[http::field::content_type];
  if (!is_form_data(type)) return parse_body(request.body());
  auto parts = read_form_data(type, request.body());
  if (!parts) return std::unexpected(parts.error());
  return form_record(*parts);
}

// A failure of one request of a batch, as PocketBase answers it.
ApiError batch_failed(std::size_t index, const ApiError& cause) {
  Json request = Json{{"code", "batch_request_failed"},
                      {"message", "Batch request failed."},
                      {"response", error_body(cause)}};
  return ApiError{400, "Batch transaction failed.",
                  Json{{"requests", Json{{std::to_string(index), std::move(request)}}}}};
}

// The record a request of a batch deletes. Only deletions are done in a
// batch; any other method is refused before anything is written.
ApiResult<RecordRef> batch_deletion(const Json& request) {
  auto unsupported = [] {
    return api_fail(400,
                    "Only record deletions (DELETE /api/collections/{collection}/records/{id}) "
                    "are supported in a batch.");
  };
  if (!request.is_object()) return unsupported();
  auto method = request.find("method");
  auto url = request.find("url");
  if (method == request.end() || !method->is_string() || url == request.end() || !url->is_string())
    return unsupported();
  std::string verb = method->get<std::string>();
  for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (verb != "DELETE") return unsupported();
  std::string_view target = url->get_ref<const std::string&>();
  target = target.substr(0, target.find('?'));
  auto decoded = percent_decode(target, false);
  if (!decoded) return unsupported();
  auto parts = split_path(*decoded);
  if (parts.size() != 5 || parts[0] != "api" || parts[1] != "collections" || parts[3] != "records")
    return unsupported();
  return RecordRef{std::string(parts[2]), std::string(parts[4])};
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int value = 0;
      auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      if (ec != std::errc() || end != text.data() + i + 3) return std::nullopt;
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Api::Api(Store& store, RealtimeHub& hub, AccessPolicy access)
    : store_(store), hub_(hub), access_(std::move(access)) {}

std::vector<std::pair<std::string, std::string>> Api::cors_headers(const Request& request) const {
  std::vector<std::pair<std::string, std::string>> headers;
  auto origin = request[http::field::origin];
  if (!origin.empty() && access_.origin_allowed(origin)) {
    headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    headers.emplace_back("Vary", "Origin");
  }
  return headers;
}

Response Api::json(const Request& request, int status, const Json& body) const {
  return json_text(request, status, dump(body));
}

Response Api::json_text(const Request& request, int status, std::string body) const {
  Response response{static_cast<http::status>(status), request.version()};
  response.set(http::field::content_type, "application/json");
  for (const auto& [name, value] : cors_headers(request)) response.set(name, value);
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

Response Api::error(const Request& request, const ApiError& error) const {
  return json(request, error.status, error_body(error));
}

Response Api::no_content(const Request& request) const {
  Response response{http::status::no_content, request.version()};
  for (const auto& [name, value] : cors_headers(request)) response.set(name, value);
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  return response;
}

bool Api::is_realtime_connect(const Request& request) {
  std::string_view target = request.target();
  return request.method() == http::verb::get &&
         target.substr(0, target.find('?')) == "/api/realtime";
}

// Checks that hold for every request, before any route: the Host must be the
// loopback interface and an Origin, when sent, must be the application's.
std::optional<Response> Api::check_caller(const Request& request) const {
  // Only the first of repeated fields would be checked, while whatever reads
  // the request further may take another, so a request that repeats one of the
  // fields that decide access is not served at all.
  for (auto field : {http::field::host, http::field::origin, http::field::authorization}) {
    if (request.count(field) > 1) {
      return error(request, ApiError{400, fmt::format("The request has more than one {} header.",
                                                      http::to_string(field))});
    }
  }
  if (!is_loopback_host(request[http::field::host])) {
    return error(request, ApiError{403, "The Host header must name the loopback interface."});
  }
  auto origin = request[http::field::origin];
  if (!origin.empty() && !access_.origin_allowed(origin)) {
    return error(request, ApiError{403, "The request origin is not allowed."});
  }
  return std::nullopt;
}

namespace {

// Health checks, CORS preflights, the realtime connect and the placeholder
// page are open to every local caller; the client library sends no token there.
bool needs_token(const Request& request, std::string_view path) {
  return request.method() != http::verb::options && path != "/api/health" && path != "/_" &&
         !path.starts_with("/_/") && !Api::is_realtime_connect(request);
}

std::string_view path_of(const Request& request) {
  std::string_view target = request.target();
  return target.substr(0, target.find('?'));
}

}  // namespace

std::optional<Response> Api::screen(const Request& request) const {
  if (auto refusal = check_caller(request)) return refusal;
  if (needs_token(request, path_of(request)) &&
      !access_.token_matches(request[http::field::authorization])) {
    return error(request, ApiError{401, "The request requires valid authorization token."});
  }
  return std::nullopt;
}

Response Api::handle(const Request& request) {
  if (auto refusal = screen(request)) return std::move(*refusal);
  std::string_view target = request.target();
  auto question = target.find('?');
  std::string_view path = path_of(request);
  std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);

  if (request.method() == http::verb::options) {
    Response response = no_content(request);
    if (!request[http::field::origin].empty()) {
      response.set(http::field::access_control_allow_methods, "GET, POST, PATCH, DELETE, OPTIONS");
      response.set(http::field::access_control_allow_headers,
                   "Authorization, Content-Type, Accept-Language");
      response.set(http::field::access_control_max_age, "600");
    }
    return response;
  }
  if (path == "/api/health") {
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      return error(request, ApiError{405, "Method not allowed."});
    }
    return json(request, 200,
                Json{{"message", "API is healthy."}, {"code", 200}, {"data", Json::object()}});
  }
  if (path == "/_" || path.starts_with("/_/")) {
    Response response{http::status::ok, request.version()};
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.set("Content-Security-Policy", "default-src 'none'");
    response.keep_alive(request.keep_alive());
    response.body() = std::string(kAdminPage);
    response.prepare_payload();
    return response;
  }
  return route(request, path, query);
}

Response Api::route(const Request& request, std::string_view path, std::string_view query) {
  auto decoded = percent_decode(path, false);
  if (!decoded) return error(request, not_found().error());
  auto parts = split_path(*decoded);
  if (parts.size() >= 2 && parts[0] == "api" && parts[1] == "collections") {
    if (parts.size() == 2) return collections(request, std::nullopt, query);
    if (parts.size() == 3) return collections(request, parts[2], query);
    if (parts.size() == 4 && parts[3] == "records") {
      return records(request, parts[2], std::nullopt, query);
    }
    if (parts.size() == 5 && parts[3] == "records")
      return records(request, parts[2], parts[4], query);
  }
  if (parts.size() == 2 && parts[0] == "api" && parts[1] == "batch") {
    if (request.method() == http::verb::post) return batch(request);
    return error(request, ApiError{405, "Method not allowed."});
  }
  if (parts.size() == 2 && parts[0] == "api" && parts[1] == "realtime") {
    if (request.method() == http::verb::post) return subscribe(request);
  }
  return error(request, not_found().error());
}

Response Api::collections(const Request& request, std::optional<std::string_view> id,
                          std::string_view query) {
  auto params = parse_query(query);
  if (!params) return error(request, ApiError{400, "Invalid query parameters."});
  auto fields = field_paths(*params);
  if (!fields) return error(request, fields.error());
  auto picked = [&](ApiResult<Json> result) {
    if (!result) return error(request, result.error());
    pick_fields(*result, *fields);
    return json(request, 200, *result);
  };
  auto method = request.method();
  if (!id && method == http::verb::get) return picked(store_.list_collections(list_query(*params)));
  if (!id && method == http::verb::post) {
    auto body = object_body(request);
    if (!body) return error(request, body.error());
    return picked(store_.create_collection(*body));
  }
  if (id && method == http::verb::get) return picked(store_.get_collection(*id));
  if (id && method == http::verb::delete_) {
    auto result = store_.delete_collection(*id);
    return result ? no_content(request) : error(request, result.error());
  }
  return error(request, ApiError{405, "Method not allowed."});
}

Response Api::records(const Request& request, std::string_view collection,
                      std::optional<std::string_view> id, std::string_view query) {
  auto params = parse_query(query);
  if (!params) return error(request, ApiError{400, "Invalid query parameters."});
  if (auto refusal = unsupported_option(*params)) return error(request, *refusal);
  auto fields = field_paths(*params);
  if (!fields) return error(request, fields.error());
  auto picked = [&](ApiResult<Json> result) {
    if (!result) return error(request, result.error());
    pick_fields(*result, *fields);
    return json(request, 200, *result);
  };
  auto method = request.method();
  if (!id && method == http::verb::get) {
    // The page's lists go out as the store wrote them; only a pick needs a tree.
    if (!fields->empty()) return picked(store_.list_records(collection, list_query(*params)));
    auto result = store_.list_records_text(collection, list_query(*params));
    return result ? json_text(request, 200, std::move(*result)) : error(request, result.error());
  }
  if (!id && method == http::verb::post) {
    auto body = object_body(request);
    if (!body) return error(request, body.error());
    return picked(store_.create_record(collection, *body));
  }
  if (id && method == http::verb::get) return picked(store_.get_record(collection, *id));
  if (id && method == http::verb::patch) {
    auto body = object_body(request);
    if (!body) return error(request, body.error());
    return picked(store_.update_record(collection, *id, *body));
  }
  if (id && method == http::verb::delete_) {
    auto result = store_.delete_record(collection, *id);
    return result ? no_content(request) : error(request, result.error());
  }
  return error(request, ApiError{405, "Method not allowed."});
}

Response Api::batch(const Request& request) {
  auto payload = batch_payload(request);
  if (!payload) return error(request, payload.error());
  auto body = parse_body(*payload);
  if (!body) return error(request, body.error());
  auto list = body->find("requests");
  if (list == body->end() || !list->is_array() || list->empty()) {
    return error(
        request,
        ApiError{400, "Failed to load the submitted data due to invalid formatting.",
                 Json{{"requests", field_error("validation_required", "Cannot be blank.")}}});
  }
  if (list->size() > kMaxBatchRequests) {
    return error(request,
                 ApiError{400, "Failed to load the submitted data due to invalid formatting.",
                          Json{{"requests", field_error("validation_length_too_long",
                                                        fmt::format("The allowed max number of "
                                                                    "batch requests is {}.",
                                                                    kMaxBatchRequests))}}});
  }
  std::vector<RecordRef> records;
  records.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto record = batch_deletion((*list)[i]);
    if (!record) return error(request, batch_failed(i, record.error()));
    records.push_back(std::move(*record));
  }
  if (auto done = store_.delete_records(records); !done)
    return error(request, batch_failed(done.error().index, done.error().error));
  Json answers = Json::array();
  for (std::size_t i = 0; i < records.size(); ++i)
    answers.push_back(Json{{"status", 204}, {"body", nullptr}});
  return json(request, 200, answers);
}

Response Api::subscribe(const Request& request) {
  auto body = parse_body(request.body());
  if (!body) return error(request, body.error());
  auto client = body->find("clientId");
  if (client == body->end() || !client->is_string()) {
    return error(
        request,
        ApiError{400, "Failed to load the submitted data due to invalid formatting.",
                 Json{{"clientId", field_error("validation_required", "Cannot be blank.")}}});
  }
  std::vector<std::string> topics;
  // The SDK sends its whole list of topics with each change, the newest last,
  // and keeps a refused topic in it. So a topic that cannot be served is left
  // out and the others kept, and the refusal is answered only for the topic
  // just asked for (the last), and only once per stream: the client's later
  // changes are not refused for it again.
  std::vector<std::size_t> refused;
  std::optional<ApiError> last_refusal;
  if (auto list = body->find("subscriptions"); list != body->end() && !list->is_null()) {
    if (!list->is_array() || list->size() > kMaxTopics) {
      return error(request, ApiError{400, "Invalid subscriptions."});
    }
    for (std::size_t i = 0; i < list->size(); ++i) {
      const Json& item = (*list)[i];
      if (!item.is_string()) return error(request, ApiError{400, "Invalid subscriptions."});
      const std::string& topic = item.get_ref<const std::string&>();
      std::optional<ApiError> refusal;
      // A topic goes back out as an event name, so it may not break a line.
      if (topic.size() > kMaxTopicLength || topic.find_first_of("\r\n") != std::string::npos) {
        refusal = ApiError{400, "Invalid subscriptions."};
      } else if (auto option = unsupported_topic_option(topic)) {
        refusal = ApiError{400, fmt::format("Realtime subscriptions with {} are not supported: "
                                            "each event goes out whole.",
                                            *option)};
      }
      if (!refusal) {
        topics.push_back(topic);
        continue;
      }
      refused.push_back(std::hash<std::string>{}(topic));
      if (i + 1 == list->size()) last_refusal = std::move(refusal);
    }
  }
  const std::size_t last = refused.empty() ? 0 : refused.back();
  auto news = hub_.subscribe(client->get<std::string>(), std::move(topics), std::move(refused));
  if (!news) return error(request, ApiError{404, "Missing or invalid client id."});
  if (last_refusal && std::find(news->begin(), news->end(), last) != news->end())
    return error(request, *last_refusal);
  return no_content(request);
}

}  // namespace ovex::db
