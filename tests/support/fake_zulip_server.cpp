#include "fake_zulip_server.h"

#include <sodium.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "self_signed_certificate.h"

namespace ovex::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// The two entries differ in shape: the second leaves out some fields and has a null
// first_message_id and quotes in its description, so a client meets absent, null and escaped
// values.
SortedJson default_streams() {
  return SortedJson::parse(R"([
    {"stream_id": 1, "name": "general", "description": "Everyone", "invite_only": false,
     "is_web_public": false, "date_created": 1690000000, "first_message_id": 10,
     "is_announcement_only": false, "stream_post_policy": 1, "history_public_to_subscribers": true},
    {"stream_id": 7, "name": "design", "description": "Ideas \"in\" progress",
     "invite_only": true, "date_created": 1690000500, "first_message_id": null,
     "stream_post_policy": 1}
  ])");
}

// The names reaction() accepts, each with its code point in hex; another name is answered as an
// emoji that does not exist.
const std::map<std::string, std::string>& emoji_codes() {
  static const std::map<std::string, std::string> codes = {
      {"thumbs_up", "1f44d"}, {"smile", "1f604"}, {"heart", "2764"}, {"tada", "1f389"}};
  return codes;
}

// An endpoint's result before it is turned into text. It also serves as the error type of the
// Arguments readers, so an endpoint can return their error unchanged.
struct Answer {
  unsigned status;
  SortedJson body;
};

Answer error_answer(unsigned status, const std::string& msg, const std::string& code) {
  return {status, SortedJson{{"result", "error"}, {"msg", msg}, {"code", code}}};
}

Answer bad_request(const std::string& msg) {
  return error_answer(400, msg, "BAD_REQUEST");
}

Answer missing(const std::string& name) {
  Answer answer = error_answer(400, "Missing '" + name + "' argument", "REQUEST_VARIABLE_MISSING");
  answer.body["var_name"] = name;
  return answer;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that is_hex has accepted. The letters lie above '9' in ASCII, and setting
// bit 0x20 folds case: 'F' (0x46) becomes 'f' (0x66), which gives 15.
int hex_value(char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Bytes a form encoder may leave as they are; everything else must come
// percent-encoded (a raw blank, quote, brace or non-ASCII byte is refused).
bool is_plain(char c) {
  // "+" and "%" are missing here because decode_component handles them first. "=" is missing too,
  // so the second one in "a=b=c" must come as %3D or the field is refused.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!*'(),:;/?@$").find(c) != std::string_view::npos;
}

// Accepts only the shortest encoding of each code point, and neither surrogates nor values above
// 0x10FFFF.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (lead < 0x80)
      length = 1;
    else if ((lead >> 5) == 0x6)
      length = 2;
    else if ((lead >> 4) == 0xE)
      length = 3;
    else if ((lead >> 3) == 0x1E)
      length = 4;
    // The length stays 0 for a stray continuation byte or a lead of 0xF8 and up. The size check
    // keeps the loop below from reading past the end of a cut-off sequence.
    if (length == 0 || i + length > text.size()) return false;
    // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4. For E2 82 AC the point grows from 0x2 to 0x82 to 0x20AC.
    std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // The smallest point that needs each length, indexed by length. C0 80 decodes to 0, which is
    // below 0x80, so this overlong form is refused.
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// Undoes form encoding for one name or value; none if a byte should have been escaped, an escape
// is broken or the result is not UTF-8.
std::optional<std::string> decode_component(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Two digits must follow within the text, so "%4" at the end is refused.
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return std::nullopt;
      // "%2B" gives 2 * 16 + 11 = 43, a literal plus, which a client has to send this way because
      // a bare "+" is a blank.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else if (is_plain(c)) {
      out += c;
    } else {
      return std::nullopt;
    }
  }
  // Checked on the decoded bytes, since a character outside ASCII arrives as several escapes that
  // mean nothing one by one.
  if (!valid_utf8(out)) return std::nullopt;
  return out;
}

// Reads "name=value&name=value" strictly: every field has a name and an "=",
// escapes are whole, the text is UTF-8, and no name comes twice.
std::expected<Params, std::string> parse_form(std::string_view text) {
  Params params;
  // Empty text has no fields, whereas an empty field inside a text is an error: "a=1&" fails on
  // what follows the "&".
  if (text.empty()) return params;
  std::set<std::string> seen;
  std::size_t start = 0;
  for (;;) {
    // find answers npos for the last field; min turns that into the end of the text, which is what
    // stops the loop below.
    const std::size_t end = std::min(text.find('&', start), text.size());
    const std::string_view field = text.substr(start, end - start);
    const std::size_t equals = field.find('=');
    // Only the name must not be empty: "a=" is a field with an empty value, "=1" and "a" are
    // malformed.
    if (equals == std::string_view::npos || equals == 0)
      return std::unexpected("Malformed parameter: " + std::string(field.substr(0, 64)));
    auto name = decode_component(field.substr(0, equals));
    auto value = decode_component(field.substr(equals + 1));
    if (!name || !value)
      return std::unexpected("Malformed parameter: " + std::string(field.substr(0, 64)));
    // Compared after decoding, so "a=1&%61=2" counts as a duplicate.
    if (!seen.insert(*name).second) return std::unexpected("Duplicate parameter '" + *name + "'");
    params.emplace_back(std::move(*name), std::move(*value));
    if (end == text.size()) break;
    start = end + 1;
  }
  return params;
}

// Compares the media type alone, without case or parameters: "Application/X-WWW-Form-Urlencoded ;
// charset=utf-8" is a form.
bool is_form(const std::optional<std::string>& content_type) {
  if (!content_type) return false;
  std::string type = content_type->substr(0, content_type->find(';'));
  std::transform(type.begin(), type.end(), type.begin(), ::tolower);
  while (!type.empty() && type.back() == ' ') type.pop_back();
  return type == "application/x-www-form-urlencoded";
}

// The parameters of one request as the server reads them, with the names the
// endpoint knows; whatever else came is reported back as ignored.
class Arguments {
 public:
  // Keeps a reference, so the parameters must outlive this object; api() builds it on a record
  // that its caller holds.
  explicit Arguments(const Params& params) : params_(params) {}

  // Marks the name as known even when the request lacks it, which is how success() tells ignored
  // parameters from used ones. The pointer leads into the request's parameters.
  const std::string* find(const std::string& name) {
    known_.insert(name);
    for (const auto& [key, value] : params_)
      if (key == name) return &value;
    return nullptr;
  }

  std::expected<std::string, Answer> text(const std::string& name) {
    const std::string* value = find(name);
    if (!value) return std::unexpected(missing(name));
    return *value;
  }

  // The whole value must be a number: "", "12x", "+5" and a value too big for long long are not
  // integers, while "-1" parses and is then too small.
  std::expected<long long, Answer> non_negative(const std::string& name) {
    const std::string* value = find(name);
    if (!value) return std::unexpected(missing(name));
    long long number = 0;
    auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), number);
    if (error != std::errc() || end != value->data() + value->size())
      return std::unexpected(bad_request(name + " is not an integer"));
    if (number < 0) return std::unexpected(bad_request(name + " is too small"));
    return number;
  }

  // A list or object is JSON text inside the field.
  std::expected<std::optional<SortedJson>, Answer> json(const std::string& name, bool required) {
    // There are three outcomes: an error answer, an empty optional for an absent field that is not
    // required, or the parsed value, which may itself be a JSON null.
    const std::string* value = find(name);
    if (!value) {
      if (required) return std::unexpected(missing(name));
      return std::nullopt;
    }
    SortedJson parsed = SortedJson::parse(*value, nullptr, false);
    if (parsed.is_discarded())
      return std::unexpected(bad_request("Argument \"" + name + "\" is not valid JSON."));
    return parsed;
  }

  // To be called once the endpoint has looked up every name it knows; a name not yet asked for
  // would be listed as ignored.
  Answer success(SortedJson extra = SortedJson::object()) {
    extra["result"] = "success";
    extra["msg"] = "";
    SortedJson ignored = SortedJson::array();
    for (const auto& [key, value] : params_)
      if (!known_.contains(key)) ignored.push_back(key);
    if (!ignored.empty()) extra["ignored_parameters_unsupported"] = std::move(ignored);
    return {200, std::move(extra)};
  }

 private:
  const Params& params_;
  std::set<std::string> known_;
};

}  // namespace

// The lock is taken at the edges: answer() holds the mutex for a whole request, and the
// FakeZulipServer methods take it around the data they touch. The endpoints, find_stream and
// store_message expect it to be held and must not lock it again, as it does not nest.
class FakeZulipServer::Impl {
 public:
  // The socket is listening before the constructor returns, so a client can connect at once.
  explicit Impl(Options options) : options_(std::move(options)), acceptor_(io_) {
    // A positive result means the library was already initialised, so only a negative one is a
    // failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    streams_ = default_streams();
    if (options_.tls) {
      certificate_.emplace();
      tls_.emplace(asio::ssl::context::tls_server);
      tls_->use_certificate_chain(asio::buffer(certificate_->cert_pem()));
      tls_->use_private_key(asio::buffer(certificate_->key_pem()), asio::ssl::context::pem);
    }
    // Port 0 lets the system pick a free one. It is read back before the thread starts and not
    // changed afterwards, so port() needs no lock.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Queued before the thread starts: run() returns at once when the context has no work.
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  // stop() makes run() return without waiting for open sessions, and after the join nothing else
  // touches gates_. The list is cleared here because it is declared before io_ and would otherwise
  // keep timers alive beyond their context.
  ~Impl() {
    io_.stop();
    thread_.join();
    gates_.clear();
  }

  std::uint16_t port() const { return port_; }
  bool tls() const { return options_.tls; }
  std::string ca_file() const { return certificate_ ? certificate_->cert_file() : std::string(); }

  mutable std::mutex mutex;
  std::vector<RecordedRequest> requests;
  std::size_t connections = 0;
  // Replies taken from the front, one for each request, whatever its path or login.
  std::deque<ScriptedReply> script;
  SortedJson streams_;
  SortedJson messages_ = SortedJson::array();
  std::vector<std::string> subscriptions;
  // The same reactions as in the messages, as a flat list of message id and emoji name; reaction()
  // changes both together.
  std::vector<std::pair<std::int64_t, std::string>> reactions;
  std::int64_t next_message_id = 100;
  // Counts from the next request that is checked, on connections already open as well. The caller
  // holds the mutex.
  void set_api_key(std::string key) { options_.api_key = std::move(key); }

  // Adds a message and, if need be, its stream, and answers the new id. An empty sender name or
  // address gets the default.
  std::int64_t store_message(const std::string& stream, const std::string& topic,
                             const std::string& content, const std::string& sender_full_name,
                             const std::string& sender_email) {
    const SortedJson* known = find_stream(stream);
    if (!known) {
      // With the two default streams in place, the first one added here gets 1002.
      std::int64_t stream_id = 1000 + static_cast<std::int64_t>(streams_.size());
      streams_.push_back({{"stream_id", stream_id},
                          {"name", stream},
                          {"description", ""},
                          {"invite_only", false},
                          {"is_web_public", false},
                          {"date_created", 1690000000},
                          {"first_message_id", nullptr}});
      // Taken after push_back, which may move the elements of the list.
      known = &streams_.back();
    }
    // Ids only rise, so messages_ stays sorted by id, and get_messages relies on that to find an
    // anchor. Time follows the id: message 100 is stamped 1700000100.
    std::int64_t id = next_message_id++;
    SortedJson message = {
        {"id", id},
        {"sender_id", 8},
        {"sender_full_name", sender_full_name.empty() ? "Ada Lovelace" : sender_full_name},
        {"sender_email", sender_email.empty() ? options_.email : sender_email},
        {"timestamp", 1700000000 + id},
        {"content", "<p>" + content + "</p>"},
        {"subject", topic},
        {"type", "stream"},
        {"display_recipient", stream},
        {"stream_id", known->at("stream_id")},
        {"flags", SortedJson::array({"read"})},
        {"reactions", SortedJson::array()}};
    messages_.push_back(std::move(message));
    return id;
  }

  // Cancelling a gate wakes its session, which then sends its reply. This returns without waiting
  // for that, and a request held later needs another call.
  void release_held() {
    asio::post(io_, [this] {
      for (auto& gate : gates_) gate->cancel();
      gates_.clear();
    });
  }

  // Returns once the listener and the registered connections are closed. It waits for the server's
  // thread, so calling it on that thread would hang; the wait is also what keeps the captured
  // promise alive.
  void go_down() {
    std::promise<void> done;
    asio::post(io_, [this, &done] {
      // Set before the sockets close, so that a session woken later from a hold or a delay ends
      // without replying.
      down_ = true;
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      // Closing a socket only queues the end of its pending operations, so no session runs and
      // erases its entry during this loop.
      for (auto& [id, close] : closers_) close();
      closers_.clear();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (error) co_return;  // closed by go_down, or torn down with the server
      {
        std::lock_guard guard(mutex);
        // Counted before any TLS handshake, so a client that then refuses the certificate counts
        // too.
        ++connections;
      }
      if (tls_) {
        // Runs as its own coroutine, so a slow handshake does not keep others from being accepted.
        asio::co_spawn(io_, tls_session(std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(io_, session(std::move(socket)), asio::detached);
      }
    }
  }

  asio::awaitable<void> tls_session(tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
    try {
      co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    } catch (const std::exception&) {
      co_return;  // a client that refused our certificate
    }
    co_await session(std::move(stream));
  }

  // Forgets a session's closer when the session ends, however it ends.
  struct Registration {
    Impl* impl;
    std::uint64_t id;
    // Also runs when a suspended session is destroyed together with io_; closers_ is declared
    // earlier and still exists then. Erasing an id that go_down has already cleared does nothing.
    ~Registration() { impl->closers_.erase(id); }
  };

  template <class Stream>
  asio::awaitable<void> session(Stream stream) {
    // A connection accepted or still in its handshake when go_down ran had no closer yet, so it
    // has to end here.
    if (down_) co_return;
    auto& socket = boost::beast::get_lowest_layer(stream);
    const std::uint64_t id = next_session_++;
    // Refers to the socket inside this coroutine. The registration below is destroyed before the
    // stream is, so the entry does not outlast the socket.
    closers_[id] = [&socket] {
      boost::system::error_code ignored;
      socket.close(ignored);
    };
    Registration registration{this, id};
    // Lives across requests, as one read may already bring in the start of the next one on the
    // same connection.
    boost::beast::flat_buffer buffer;
    try {
      for (;;) {
        http::request<http::string_body> request;
        // Bodies far beyond any chat request are still read, so that the
        // client's bytes are what a test sees.
        http::request_parser<http::string_body> parser;
        parser.body_limit(256 * 1024 * 1024);
        co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
        request = parser.release();
        if (down_) co_return;
        // The mutex is free again when this returns, so a reply that is held, stalled or delayed
        // below does not block the test's calls.
        ScriptedReply reply = answer(request);
        if (reply.kind == ScriptedReply::Kind::Hold) {
          auto gate =
              std::make_shared<asio::steady_timer>(io_, asio::steady_timer::time_point::max());
          // The gate has no real expiry and opens only when release_held cancels it. Session and
          // list share the timer, so clearing the list does not destroy it under the session.
          gates_.push_back(gate);
          // as_tuple hands the cancellation over as a value; thrown, it would end the session in
          // place of sending the reply.
          co_await gate->async_wait(asio::as_tuple(asio::use_awaitable));
        } else if (reply.kind != ScriptedReply::Kind::Normal) {
          if (reply.kind == ScriptedReply::Kind::StallBody) {
            // Promises 64 bytes more than it sends: with the body "abc" the length says 67 and the
            // client waits for the rest. For the other stalling kind nothing is sent at all.
            std::string partial = "HTTP/1.1 " + std::to_string(reply.status) +
                                  " Whatever\r\nContent-Type: " + reply.content_type +
                                  "\r\nContent-Length: " + std::to_string(reply.body.size() + 64) +
                                  "\r\n\r\n" + reply.body;
            co_await asio::async_write(stream, asio::buffer(partial), asio::use_awaitable);
          }
          // Hold the connection open until the client gives up on it.
          char sink[256];
          // Left only by the exception a read throws when the client disconnects or go_down closes
          // the socket.
          for (;;) co_await stream.async_read_some(asio::buffer(sink), asio::use_awaitable);
        }
        // A timer rather than a sleep, since the other sessions run on this same thread. A held
        // reply with a delay waits for both.
        if (reply.delay.count() > 0) {
          asio::steady_timer pause(io_, reply.delay);
          co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        if (down_) co_return;
        http::response<http::string_body> response{static_cast<http::status>(reply.status),
                                                   request.version()};
        response.set(http::field::content_type, reply.content_type);
        // Set after the content type, so a scripted header of that name replaces it; of two with
        // the same name the last one stays.
        for (const auto& [name, value] : reply.headers) response.set(name, value);
        // As the real server does, a refused login names the scheme it takes.
        if (reply.status == 401)
          response.set(http::field::www_authenticate, "Basic realm=\"zulip\"");
        response.keep_alive(request.keep_alive());
        response.body() = std::move(reply.body);
        // Works out Content-Length from the body, so it comes after the body is set.
        response.prepare_payload();
        co_await http::async_write(stream, response, asio::use_awaitable);
        if (!request.keep_alive()) break;
      }
    } catch (const std::exception&) {
      // The client closed the connection or sent something unreadable.
    }
  }

  // Records the request and decides the reply, all under one lock, so the record and the stored
  // data change together.
  ScriptedReply answer(const http::request<http::string_body>& request) {
    std::lock_guard guard(mutex);
    RecordedRequest record;
    record.method = std::string(request.method_string());
    record.target = std::string(request.target());
    if (auto it = request.find(http::field::authorization); it != request.end())
      record.authorization = std::string(it->value());
    if (auto it = request.find(http::field::content_type); it != request.end())
      record.content_type = std::string(it->value());
    record.body = request.body();
    const std::size_t question = record.target.find('?');
    record.path = record.target.substr(0, question);
    std::string_view query;
    // A view into record.target, which must not change until parse_form has copied the parts it
    // needs.
    if (question != std::string::npos) query = std::string_view(record.target).substr(question + 1);

    // A GET's parameters are its query string; any other method's are its
    // form body, and a body of another type holds none.
    std::expected<Params, std::string> params = Params{};
    if (record.method == "GET")
      params = parse_form(query);
    else if (is_form(record.content_type))
      params = parse_form(record.body);
    // A malformed form leaves params empty, but its raw text can still be seen in the record.
    if (params) record.params = *params;
    requests.push_back(record);

    // Scripted replies come before the login and form checks, so they answer a request with a
    // wrong key as well.
    if (!script.empty()) {
      ScriptedReply reply = std::move(script.front());
      script.pop_front();
      return reply;
    }
    // A wrong login is told before a malformed form: a request with both faults gets 401, not 400.
    Answer a = authenticated(record) ? (params ? api(record) : bad_request(params.error()))
                                     : error_answer(401, "Invalid API key", "INVALID_API_KEY");
    return ScriptedReply{ScriptedReply::Kind::Normal, a.status, "application/json", a.body.dump()};
  }

  // HTTP Basic: the e-mail and the key, joined by the first ":", in Base64.
  bool authenticated(const RecordedRequest& r) const {
    const std::string prefix = "Basic ";
    if (!r.authorization || !r.authorization->starts_with(prefix)) return false;
    const std::string encoded = r.authorization->substr(prefix.size());
    // Decoded Base64 is shorter than its text, so this is room enough; length then tells the real
    // size.
    std::string decoded(encoded.size(), '\0');
    std::size_t length = 0;
    // With no end pointer given, text left over after the Base64 makes the call fail, and this
    // variant wants the padding.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                          encoded.data(), encoded.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
      return false;
    decoded.resize(length);
    const std::size_t colon = decoded.find(':');
    if (colon == std::string::npos) return false;
    return decoded.substr(0, colon) == options_.email &&
           decoded.substr(colon + 1) == options_.api_key;
  }

  // The pointer leads into streams_ and holds until that list grows or is replaced, so it is not
  // to be kept beyond the lock.
  const SortedJson* find_stream(const std::string& name) const {
    for (const auto& s : streams_)
      if (s.value("name", "") == name) return &s;
    return nullptr;
  }

  Answer api(const RecordedRequest& r) {
    Arguments args(r.params);
    const std::string& m = r.method;
    const std::string& p = r.path;
    if (m == "GET" && p == "/api/v1/streams") return args.success({{"streams", streams_}});
    if (m == "POST" && p == "/api/v1/users/me/subscriptions") return subscribe(args);
    if (m == "GET" && p == "/api/v1/messages") return get_messages(args);
    if (m == "POST" && p == "/api/v1/messages") return send_message(args);

    const std::string prefix = "/api/v1/messages/", suffix = "/reactions";
    // The size check matters for "/api/v1/messages/reactions", where prefix and suffix share a
    // slash: its 26 characters are fewer than 17 + 10, and the length computed below would wrap
    // around.
    if ((m == "POST" || m == "DELETE") && p.starts_with(prefix) && p.ends_with(suffix) &&
        p.size() > prefix.size() + suffix.size()) {
      // "/api/v1/messages/101/reactions" has 30 characters, and 30 - 17 - 10 leaves the three of
      // "101".
      std::string digits = p.substr(prefix.size(), p.size() - prefix.size() - suffix.size());
      long long id = 0;
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
      if (error != std::errc() || end != digits.data() + digits.size())
        return error_answer(404, "Invalid endpoint", "BAD_REQUEST");
      return reaction(args, m == "POST", id);
    }
    return error_answer(404, "Invalid endpoint", "BAD_REQUEST");
  }

  Answer subscribe(Arguments& args) {
    auto list = args.json("subscriptions", true);
    if (!list) return list.error();
    // The first star opens the expected, the second the optional, which holds a value because the
    // parameter is required.
    const SortedJson& wanted = **list;
    if (!wanted.is_array()) return bad_request("subscriptions is not a list");
    SortedJson names = SortedJson::array();
    for (const auto& s : wanted) {
      if (!s.is_object() || !s.contains("name") || !s["name"].is_string())
        return bad_request("subscriptions[0] is not a dict with a \"name\"");
      names.push_back(s["name"]);
    }
    // Done only after every entry has passed, so a refused request leaves the list as it was. A
    // name subscribed to twice is listed twice.
    for (const auto& name : names) subscriptions.push_back(name.get<std::string>());
    return args.success(
        {{"subscribed", {{options_.email, names}}}, {"already_subscribed", SortedJson::object()}});
  }

  Answer get_messages(Arguments& args) {
    auto before = args.non_negative("num_before");
    if (!before) return before.error();
    auto after = args.non_negative("num_after");
    if (!after) return after.error();
    // The anchor is a message id or one of the names the server knows.
    std::string anchor = "newest";
    if (const std::string* given = args.find("anchor")) anchor = *given;
    long long anchor_id = 0;
    // A number must fill the whole text; "12x" is neither an id nor a known name and is refused.
    // For a named anchor the id stays 0.
    auto [anchor_end, anchor_error] =
        std::from_chars(anchor.data(), anchor.data() + anchor.size(), anchor_id);
    const bool by_id = anchor_error == std::errc() && anchor_end == anchor.data() + anchor.size();
    if (!by_id && anchor != "newest" && anchor != "oldest" && anchor != "first_unread")
      return bad_request("Invalid anchor");
    auto narrow = args.json("narrow", false);
    if (!narrow) return narrow.error();

    std::vector<std::pair<std::string, std::string>> terms;
    if (*narrow) {
      if (!(*narrow)->is_array()) return bad_request("narrow is not a list");
      for (const auto& term : **narrow) {
        // A term comes as {"operator": "stream", "operand": "general"} or as the pair ["stream",
        // "general"]; both are brought to the same form.
        std::string op, operand;
        if (term.is_object() && term.contains("operator") && term.contains("operand") &&
            term["operator"].is_string() && term["operand"].is_string()) {
          op = term["operator"];
          operand = term["operand"];
        } else if (term.is_array() && term.size() == 2 && term[0].is_string() &&
                   term[1].is_string()) {
          op = term[0];
          operand = term[1];
        } else {
          return bad_request("Invalid narrow[0]");
        }
        // The newer and older names become one, so the filter below has just two cases. An unknown
        // stream is an error, while an unknown topic simply matches nothing.
        if (op == "channel") op = "stream";
        if (op == "subject") op = "topic";
        if (op != "stream" && op != "topic")
          return error_answer(400, "Invalid narrow operator: unknown operator " + op, "BAD_NARROW");
        // Servers since Zulip 9 name a stream a channel in this answer.
        if (op == "stream" && !find_stream(operand))
          return error_answer(400, "Invalid narrow operator: unknown channel " + operand,
                              "BAD_NARROW");
        terms.emplace_back(op, operand);
      }
    }

    // Pointers into messages_, which does not change while the request holds the lock.
    std::vector<const SortedJson*> found;
    for (const auto& message : messages_) {
      // A message must match every term; without terms all are kept.
      bool keep = true;
      for (const auto& [op, operand] : terms)
        keep = keep && message.at(op == "stream" ? "display_recipient" : "subject") == operand;
      if (keep) found.push_back(&message);
    }
    // The anchor counts among the messages around it, as for the real server.
    SortedJson page = SortedJson::array();
    if (!found.empty()) {
      // "newest" and "first_unread" both start from the last match.
      std::size_t at = found.size() - 1;
      if (anchor == "oldest") at = 0;
      if (by_id) {
        // The first message at or after the id, or one past the end if there is none, so that an
        // id beyond the newest still gets the messages before it.
        at = found.size();
        for (std::size_t i = 0; i < found.size(); ++i)
          if (found[i]->at("id").get<long long>() >= anchor_id) {
            at = i;
            break;
          }
      }
      // For ids 100 to 104, anchor 102 with one before and one after gives at 2, first 1 and last
      // 4: 101, 102 and 103. Anchor 500 with two before gives at 5 and first 3: 103 and 104. The
      // comparison keeps the unsigned subtraction from wrapping.
      const std::size_t first = at >= static_cast<std::size_t>(*before) ? at - *before : 0;
      const std::size_t last = std::min(found.size(), at + static_cast<std::size_t>(*after) + 1);
      for (std::size_t i = first; i < last; ++i) page.push_back(*found[i]);
    }
    return args.success({{"messages", page}, {"found_newest", true}, {"anchor", anchor_id}});
  }

  // The order of the checks decides which error a request with several gets. Unlike add_message,
  // this does not create an unknown stream.
  Answer send_message(Arguments& args) {
    auto type = args.text("type");
    if (!type) return type.error();
    const std::string* to_text = args.find("to");
    if (!to_text) return missing("to");
    auto content = args.text("content");
    if (!content) return content.error();
    if (*type != "stream" && *type != "channel") return bad_request("Invalid message type");
    auto topic = args.text("topic");
    if (!topic) return topic.error();
    // The recipient is JSON (a name as a string, or a stream id); text that is
    // not JSON is taken as a name, as the server does for older clients.
    SortedJson to = SortedJson::parse(*to_text, nullptr, false);
    const SortedJson* stream = nullptr;
    // "\"design\"" and the bare text design both find a stream by name, while 7 finds it by id.
    if (to.is_string()) {
      stream = find_stream(to.get<std::string>());
    } else if (to.is_number_integer()) {
      for (const auto& s : streams_)
        if (s.at("stream_id") == to) stream = &s;
    } else if (to.is_discarded()) {
      stream = find_stream(*to_text);
    } else {
      return bad_request("Invalid 'to' for a stream message");
    }
    if (!stream) return error_answer(400, "Stream does not exist", "STREAM_DOES_NOT_EXIST");
    // Taken from the stream, since the request may have given only an id and messages are stored
    // and filtered by name.
    const std::string name = stream->at("name");
    return args.success({{"id", store_message(name, *topic, *content, "", "")}});
  }

  // Adds or removes one reaction, on the message and in the flat list alike. A missing message is
  // reported before an unknown emoji.
  Answer reaction(Arguments& args, bool add, long long id) {
    auto emoji = args.text("emoji_name");
    if (!emoji) return emoji.error();
    SortedJson* message = nullptr;
    for (auto& candidate : messages_)
      if (candidate["id"] == id) message = &candidate;
    if (!message) return bad_request("Invalid message(s)");
    auto code = emoji_codes().find(*emoji);
    if (code == emoji_codes().end()) return bad_request("Emoji '" + *emoji + "' does not exist");
    auto& list = (*message)["reactions"];
    // The emoji name alone identifies a reaction, because all that are added here come from the
    // same user.
    auto mine = std::find_if(list.begin(), list.end(),
                             [&](const SortedJson& r) { return r["emoji_name"] == *emoji; });
    if (add) {
      if (mine != list.end()) return bad_request("Reaction already exists.");
      list.push_back({{"emoji_name", *emoji},
                      {"emoji_code", code->second},
                      {"reaction_type", "unicode_emoji"},
                      {"user_id", 8},
                      {"user", {{"id", 8}, {"full_name", "Ada Lovelace"}}}});
      reactions.emplace_back(id, *emoji);
    } else {
      if (mine == list.end()) return bad_request("Reaction doesn't exist.");
      list.erase(mine);
      // Removes by value, so the same emoji on another message stays.
      std::erase(reactions, std::pair<std::int64_t, std::string>(id, *emoji));
    }
    return args.success();
  }

  // Touched only on the server's own thread.
  std::vector<std::shared_ptr<asio::steady_timer>> gates_;
  std::map<std::uint64_t, std::function<void()>> closers_;
  std::uint64_t next_session_ = 0;
  bool down_ = false;

  Options options_;
  // Declared before the io_context so that sessions abandoned mid-stall, torn
  // down with it, still find their TLS context alive.
  std::optional<asio::ssl::context> tls_;
  // Created only with TLS; ca_file() gives an empty path without it.
  std::optional<testing::SelfSignedCertificate> certificate_;
  // Destroying the context destroys the sessions still suspended in it, so what their cleanup
  // uses, such as closers_, has to be declared above.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

FakeZulipServer::FakeZulipServer() : FakeZulipServer(Options{}) {}
FakeZulipServer::FakeZulipServer(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
// Defined here because Impl is complete only in this file, and destroying impl_ needs that.
FakeZulipServer::~FakeZulipServer() = default;

std::uint16_t FakeZulipServer::port() const {
  return impl_->port();
}

std::string FakeZulipServer::base_url() const {
  return std::string(impl_->tls() ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port());
}

std::string FakeZulipServer::ca_file() const {
  return impl_->ca_file();
}

// Meant for a request still to come: one that answer() has already dealt with keeps its reply.
void FakeZulipServer::push_reply(ScriptedReply reply) {
  std::lock_guard guard(impl_->mutex);
  impl_->script.push_back(std::move(reply));
}

// Replaces the whole list; messages already stored keep the stream name and id they were given.
void FakeZulipServer::set_streams(SortedJson streams) {
  std::lock_guard guard(impl_->mutex);
  impl_->streams_ = std::move(streams);
}

std::int64_t FakeZulipServer::add_message(const std::string& stream, const std::string& topic,
                                          const std::string& content,
                                          const std::string& sender_full_name,
                                          const std::string& sender_email) {
  std::lock_guard guard(impl_->mutex);
  return impl_->store_message(stream, topic, content, sender_full_name, sender_email);
}

void FakeZulipServer::set_api_key(std::string api_key) {
  std::lock_guard guard(impl_->mutex);
  impl_->set_api_key(std::move(api_key));
}

// Takes no lock: it waits for the server's thread, which may itself be waiting for the mutex in
// answer(), and holding it here would block both.
void FakeZulipServer::go_down() {
  impl_->go_down();
}

void FakeZulipServer::release_held() {
  impl_->release_held();
}

// A copy, so the test can look through it while the server goes on recording.
std::vector<RecordedRequest> FakeZulipServer::requests() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->requests;
}

std::size_t FakeZulipServer::request_count() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->requests.size();
}

std::size_t FakeZulipServer::connection_count() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->connections;
}

std::vector<std::string> FakeZulipServer::subscriptions() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->subscriptions;
}

std::vector<std::pair<std::int64_t, std::string>> FakeZulipServer::reactions() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->reactions;
}

}  // namespace ovex::test
