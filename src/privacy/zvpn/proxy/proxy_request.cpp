#include "privacy/zvpn/proxy/proxy_request.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace ovex::privacy {

namespace {

// Far more field lines than any real answer carries; the rest are dropped
// so that one answer cannot make the server build an unbounded head.
constexpr std::size_t kMaxRelayedHeaders = 256;

// How the service's answer is read. A real answer has a handful of members and
// the headers it relays; counting the values keeps the tree's bookkeeping
// beside its strings to a few megabytes whatever the answer holds.
constexpr JsonLimits kReplyLimits{
    .max_depth = 64, .refuse_duplicate_keys = true, .max_values = 16 * 1024};

// What reading an answer of `reply_bytes` takes beside its text, at most: the
// tree holds each string in a buffer of up to twice its length. The decoded
// body is smaller than the text, which is freed before decoding.
std::size_t reply_reading_bytes(std::size_t reply_bytes) {
  return 2 * reply_bytes;
}

// Counts the answer's buffer against the relay's share as it grows, and ends
// the transfer when that share has no room or the client has gone. Runs on
// the transfer's thread while the relay waits for it.
std::function<bool(std::size_t)> counting_answer(RelayShares* shares) {
  return [answer = &shares->answer, abandoned = shares->abandoned](std::size_t growth) {
    if (abandoned && abandoned->load()) return false;
    return growth == 0 || answer->grow(growth);
  };
}

bool is_token(std::string_view name) {
  if (name.empty()) return false;
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           extra.find(c) != std::string_view::npos;
  });
}

// Request header values go out as JSON text, so only printable ASCII and TAB.
bool is_plain_request_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == 0x09 || (b >= 0x20 && b <= 0x7E);
  });
}

// Answer header values may carry bytes from 0x80 up, never controls.
bool is_sendable_answer_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != 0x09) || b == 0x7F;
  });
}

// Fields about one connection rather than the message it carries (RFC 9110
// section 7.6.1), which a proxy never passes on.
bool is_hop_by_hop(std::string_view lower_name) {
  static constexpr std::array<std::string_view, 7> names = {
      "connection", "keep-alive",        "proxy-connection", "te",
      "trailer",    "transfer-encoding", "upgrade"};
  return std::find(names.begin(), names.end(), lower_name) != names.end();
}

// Adds the field names a Connection value lists: those fields, too, were
// meant for the one connection they came on.
void add_connection_options(std::string_view value, std::vector<std::string>& options) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) options.push_back(lower_ascii(item));
  }
}

bool listed(const std::vector<std::string>& options, std::string_view name) {
  return std::find(options.begin(), options.end(), name) != options.end();
}

// The field lines one member of the answer's "headers" stands for: a text as
// it is, a number or truth value as its JSON text, and a list (the form of a
// field the origin sent more than once, such as set-cookie, whose lines cannot
// be joined) as one line per item. Null, objects and unsendable values give
// no line.
std::vector<std::string> answer_field_lines(const SortedJson& value) {
  std::vector<std::string> lines;
  auto add = [&lines](const SortedJson& item) {
    std::string text;
    if (item.is_string())
      text = item.get<std::string>();
    else if (item.is_number() || item.is_boolean())
      text = item.dump();
    else
      return;
    if (is_sendable_answer_value(text)) lines.push_back(std::move(text));
  };
  if (value.is_array())
    for (const auto& item : value) add(item);
  else
    add(value);
  return lines;
}

void free_body(ProxyAnswer& answer) {
  std::string().swap(answer.body);
}

unsigned relayed_status(const SortedJson& reply) {
  auto it = reply.find("status");
  if (it == reply.end() || !it->is_number_unsigned()) return 200;
  unsigned status = static_cast<unsigned>(it->get<std::uint64_t>() & 0xFFFF);
  if (status < 100 || status > 999) return 200;
  // An informational status cannot end an exchange; the client would wait for
  // a final answer that never comes.
  if (status < 200) return 200;
  return status;
}

// The time of an answer as its Date field gives it (RFC 9110 section 5.6.7),
// spelled out here rather than by strftime, whose names follow the locale.
std::string http_date() {
  static constexpr std::array<std::string_view, 7> days = {"Sun", "Mon", "Tue", "Wed",
                                                           "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> months = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", days[utc.tm_wday], utc.tm_mday,
                     months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// The service stands where the origin would: an answer from it that cannot be
// read, or one that says the request failed, is a bad gateway's (RFC 9110
// section 15.6.3); one that does not come within the proxy's limit a gateway
// time-out (section 15.6.5).
ProxyAnswer gateway_answer(std::string body) {
  return built_answer(502, std::move(body));
}

}  // namespace

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_framing_header(std::string_view lower_name) {
  return lower_name == "content-length" || is_hop_by_hop(lower_name);
}

ProxyAnswer built_answer(unsigned status, std::string body, bool close_connection) {
  ProxyAnswer answer;
  answer.status = status;
  answer.headers.emplace("content-type", "application/octet-stream");
  // Every answer is dated; a relayed one keeps the service's Date if it has one.
  answer.headers.emplace("date", http_date());
  answer.body = std::move(body);
  answer.close_connection = close_connection;
  return answer;
}

ProxyAnswer too_large_answer() {
  return built_answer(400, "Request too large", true);
}

// The server holds only so many request bytes at once; this one did not fit.
ProxyAnswer busy_answer() {
  return built_answer(503, "Proxy is busy", true);
}

ProxyAnswer no_tunnel_answer() {
  return built_answer(501, "This proxy opens no tunnels: https sites are not carried through ZVPN",
                      true);
}

SortedJson envelope_headers(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::vector<std::string> options;
  for (const auto& [name, value] : headers)
    if (lower_ascii(name) == "connection") add_connection_options(value, options);
  std::map<std::string, std::string> combined;
  for (const auto& [name, value] : headers) {
    if (!is_plain_request_value(value)) continue;
    std::string lower = lower_ascii(name);
    // The proxy met the expectation itself, having read the whole body.
    if (is_hop_by_hop(lower) || lower == "expect" || listed(options, lower)) continue;
    auto [it, fresh] = combined.try_emplace(std::move(lower), value);
    if (fresh || value.empty()) continue;
    if (it->second.empty()) {
      it->second = value;
      continue;
    }
    // A field given several times means its values as one list (RFC 9110
    // section 5.3); cookie pieces are joined as one cookie field (RFC 9113
    // section 8.2.3).
    it->second += it->first == "cookie" ? "; " : ", ";
    it->second += value;
  }
  SortedJson out = SortedJson::object();
  for (auto& [name, value] : combined) out[name] = std::move(value);
  return out;
}

std::string proxy_envelope(const ZvpnSession& session, const ProxyRequest& request,
                           std::string_view body) {
  SortedJson others = SortedJson::object();
  others["session_id"] = session.session_id;
  others["token"] = session.session_token;
  others["url"] = request.target;
  others["method"] = request.method;
  others["headers"] = envelope_headers(request.headers);
  const std::string rest = dump(others);
  // "body" sorts first. Its Base64 needs no JSON escaping, so it is encoded
  // straight into its place: a 10 MiB body passed through the JSON writer
  // costs several copies into ever larger fresh buffers.
  static constexpr std::string_view opening = R"({"body":")";
  std::string envelope;
  envelope.reserve(opening.size() + (body.size() + 2) / 3 * 4 + 2 + rest.size());
  envelope += opening;
  append_base64(body, envelope);
  envelope += "\",";
  envelope.append(rest, 1);  // the members after the body, without their "{"
  return envelope;
}

ProxyAnswer answer_from_reply(std::string reply_body) {
  auto reply = parse_json<SortedJson>(reply_body, kReplyLimits);
  std::string().swap(reply_body);
  if (!reply) return gateway_answer("Invalid proxy response");

  bool success = false;
  if (reply->is_object()) {
    auto it = reply->find("success");
    success = it != reply->end() && it->is_boolean() && it->get<bool>();
  }
  if (!success) {
    std::string error = "Proxy request failed";
    if (reply->is_object()) {
      auto it = reply->find("error");
      if (it != reply->end() && it->is_string()) error = it->get<std::string>();
    }
    return gateway_answer(std::move(error));
  }

  ProxyAnswer answer = built_answer(relayed_status(*reply), {});
  auto headers = reply->find("headers");
  if (headers != reply->end() && headers->is_object()) {
    std::vector<std::string> options;
    for (const auto& [name, value] : headers->items())
      if (lower_ascii(name) == "connection")
        for (const auto& line : answer_field_lines(value)) add_connection_options(line, options);
    // The object keeps its members in byte order of their names, so of two
    // names that differ only in case the later one wins.
    for (const auto& [name, value] : headers->items()) {
      if (!is_token(name)) continue;
      std::string lower = lower_ascii(name);
      // The server frames the decoded body itself; relayed framing would lie.
      if (is_framing_header(lower) || listed(options, lower)) continue;
      auto lines = answer_field_lines(value);
      if (lines.empty()) continue;
      answer.headers.erase(lower);
      for (auto& line : lines) {
        if (answer.headers.size() >= kMaxRelayedHeaders) break;
        answer.headers.emplace(lower, std::move(line));
      }
    }
  }
  auto body = reply->find("body");
  if (body != reply->end() && body->is_string())
    answer.body = base64_decode(body->get_ref<const std::string&>()).value_or(std::string());
  // A 205 tells the client to reset its view, and carries no content (RFC
  // 9110 section 15.3.6), whatever the service decoded for it.
  if (answer.status == 205) free_body(answer);
  return answer;
}

boost::asio::awaitable<ProxyAnswer> proxy_request(const ZvpnManager& manager, ProxyRequest request,
                                                  ProxyBodyReader body, RelayShares* shares) {
  // Held across the exchange so a new connect waits for the requests in flight.
  auto session = co_await manager.session()->read();
  if (!session->has_value()) co_return built_answer(503, "ZVPN not connected", true);
  if (!shares->answer.grow(kRelayOverhead)) co_return busy_answer();

  auto bytes = co_await body();
  if (!bytes) co_return std::move(bytes.error());

  const bool tunnel_request = request.method == "CONNECT";
  std::string envelope = proxy_envelope(**session, request, *bytes);
  std::string().swap(*bytes);  // only the envelope is needed from here on
  const std::size_t sent = envelope.size();
  HttpRequest post = manager.endpoint_post((*session)->endpoint + "/proxy", std::move(envelope));
  post.admit_body = counting_answer(shares);
  auto reply = co_await manager.send(std::move(post));
  if (reply) manager.count_relayed(sent, reply->body.size());

  ProxyAnswer answer;
  if (!reply) {
    answer = reply.error().timed_out ? built_answer(504, std::move(reply.error().message))
                                     : gateway_answer(std::move(reply.error().message));
  } else if (reply->body_refused) {
    answer = busy_answer();
  } else if (reply->body_too_large) {
    answer = gateway_answer("Invalid proxy response");
  } else {
    // The buffer was counted as it grew; reading it takes more beside it.
    shares->answer.resize(kRelayOverhead + reply->body.capacity());
    if (shares->reading.grow(reply_reading_bytes(reply->body.size())))
      answer = answer_from_reply(std::move(reply->body));
    else
      answer = busy_answer();
    shares->reading.release();
  }
  // No tunnel follows a CONNECT; whatever the client sends next is tunnel
  // data, not a request. A 2xx answer would tell the client that the tunnel
  // is open (RFC 9110 section 9.3.6); any other answer of the service stands.
  if (tunnel_request) {
    if (answer.status >= 200 && answer.status < 300) answer = no_tunnel_answer();
    answer.close_connection = true;
  }
  co_return answer;
}

}  // namespace ovex::privacy
