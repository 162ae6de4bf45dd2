/*
 * Turns a name into a resolution by asking each orbital in order over HTTP and keeping the first
 * accepted answer in a lock-guarded map. resolve() lower-cases the name first, and that one text
 * serves as cache key, request path and error text. It tries the cache, then calls ask(), which
 * folds each kind of unusable answer into an empty optional so that the loop can move on. Failures
 * are not stored, so a name that failed is asked for again at the next call.
 */
#include "zns/zns_client.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <utility>

namespace ovex::zns {

namespace {

constexpr std::string_view kResolvePath = "/wp-json/zns/v1/resolve/";
// Answers are small records; anything far larger is not one.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

HttpClientSettings http_settings(const ZnsSettings& settings) {
  HttpClientSettings out;
  out.ca_file = settings.ca_file;
  return out;
}

}  // namespace

std::string lower_case(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  std::string out;
  // The root locale: a name is the same name whatever language the user runs
  // the browser in (the default locale would make "I" a dotless "ı" in Turkish).
  unicode.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// For example "/" (0x2F) becomes "%2F": the high half, 2, and the low half, 15, each pick a digit
// from kHex.
std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, because a negative char from a non-ASCII byte would make c >> 4 index before the
  // start of kHex.
  for (unsigned char c : text) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// http_ is built from the member settings_, since the parameter has already been moved from; this
// relies on settings_ being declared before http_.
ZnsClient::ZnsClient(ZnsSettings settings, std::optional<std::string> api_key, Clock clock)
    : settings_(std::move(settings)),
      api_key_(std::move(api_key)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      http_(http_settings(settings_)),
      cache_(std::make_shared<Cache>()) {}

ZnsClient ZnsClient::default_orbitals() {
  return ZnsClient(default_zns_settings(), std::nullopt);
}

boost::asio::awaitable<std::optional<ZnsResolution>> ZnsClient::ask(const std::string& orbital,
                                                                    const std::string& name) const {
  HttpRequest request;
  request.method = "GET";
  request.url = orbital + std::string(kResolvePath) + encode_path_segment(name);
  request.headers = {{"X-ZNS-Client", settings_.client_text}};
  request.timeout = settings_.timeout;
  request.connect_timeout = settings_.timeout;
  request.max_body_bytes = kMaxAnswerBytes;
  auto response = co_await http_.send(std::move(request));
  if (!response || !response->success() || response->body_too_large) co_return std::nullopt;
  auto resolution = read_zns_resolution(response->body);
  // An answer that reports success but carries no cip counts as no answer, so the next orbital is
  // asked.
  if (!resolution || !resolution->success || !resolution->cip) co_return std::nullopt;
  co_return std::move(*resolution);
}

boost::asio::awaitable<Result<ZnsResolution>> ZnsClient::resolve(std::string name) const {
  const std::string key = lower_case(name);
  const auto failure = [&] { return fail("Domain resolution failed for: " + key); };
  {
    // The read lock ends with this block, so it is not held during the requests or when the write
    // lock is taken below.
    auto cache = co_await cache_->read();
    auto it = cache->find(key);
    // With the 300 second lifetime, an entry aged 299 seconds is served and one aged exactly 300
    // is asked for again. An expired entry stays in the map until a new answer replaces it.
    if (it != cache->end() && clock_() - it->second.inserted < cache_ttl_) {
      co_return it->second.resolution;
    }
  }
  // As a path segment these would name the resolve collection or its parent.
  if (key == "." || key == "..") co_return failure();

  for (const auto& orbital : settings_.orbitals) {
    auto answer = co_await ask(orbital, key);
    if (!answer) continue;
    {
      auto cache = co_await cache_->write();
      (*cache)[key] = Entry{*answer, clock_()};
    }
    co_return std::move(*answer);
  }
  co_return failure();
}

}  // namespace ovex::zns
