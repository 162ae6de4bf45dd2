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
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "self_signed_certificate.h"

namespace ovex::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string base64(const std::string& text) {
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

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

const std::map<std::string, std::string>& emoji_codes() {
  static const std::map<std::string, std::string> codes = {
      {"thumbs_up", "1f44d"}, {"smile", "1f604"}, {"heart", "2764"}, {"tada", "1f389"}};
  return codes;
}

struct Answer {
  unsigned status;
  SortedJson body;
};

Answer error_answer(unsigned status, const std::string& msg, const std::string& code) {
  return {status, SortedJson{{"result", "error"}, {"msg", msg}, {"code", code}}};
}

Answer success(SortedJson extra = SortedJson::object()) {
  extra["result"] = "success";
  extra["msg"] = "";
  return {200, std::move(extra)};
}

}  // namespace

class FakeZulipServer::Impl {
 public:
  explicit Impl(Options options) : options_(std::move(options)), acceptor_(io_) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    streams_ = default_streams();
    if (options_.tls) {
      certificate_.emplace();
      tls_.emplace(asio::ssl::context::tls_server);
      tls_->use_certificate_chain(asio::buffer(certificate_->cert_pem()));
      tls_->use_private_key(asio::buffer(certificate_->key_pem()), asio::ssl::context::pem);
    }
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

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
  std::deque<ScriptedReply> script;
  SortedJson streams_;
  SortedJson messages_ = SortedJson::array();
  std::vector<std::string> subscriptions;
  std::vector<std::pair<std::int64_t, std::string>> reactions;
  std::int64_t next_message_id = 100;

  std::int64_t store_message(const std::string& stream, const std::string& topic,
                             const std::string& content) {
    std::optional<std::int64_t> stream_id;
    for (const auto& s : streams_)
      if (s.value("name", "") == stream) stream_id = s.at("stream_id").get<std::int64_t>();
    std::int64_t id = next_message_id++;
    SortedJson message = {{"id", id},
                          {"sender_id", 8},
                          {"sender_full_name", "Ada Lovelace"},
                          {"sender_email", options_.email},
                          {"timestamp", 1700000000 + id},
                          {"content", "<p>" + content + "</p>"},
                          {"subject", topic},
                          {"type", "stream"},
                          {"display_recipient", stream},
                          {"flags", SortedJson::array({"read"})},
                          {"reactions", SortedJson::array()}};
    if (stream_id) message["stream_id"] = *stream_id;
    messages_.push_back(std::move(message));
    return id;
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
      {
        std::lock_guard guard(mutex);
        ++connections;
      }
      if (tls_) {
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

  template <class Stream>
  asio::awaitable<void> session(Stream stream) {
    boost::beast::flat_buffer buffer;
    try {
      for (;;) {
        http::request<http::string_body> request;
        co_await http::async_read(stream, buffer, request, asio::use_awaitable);
        ScriptedReply reply = answer(request);
        if (reply.kind == ScriptedReply::Kind::Hold) {
          auto gate =
              std::make_shared<asio::steady_timer>(io_, asio::steady_timer::time_point::max());
          gates_.push_back(gate);
          co_await gate->async_wait(asio::as_tuple(asio::use_awaitable));
        } else if (reply.kind != ScriptedReply::Kind::Normal) {
          if (reply.kind == ScriptedReply::Kind::StallBody) {
            std::string partial = "HTTP/1.1 " + std::to_string(reply.status) +
                                  " Whatever\r\nContent-Type: " + reply.content_type +
                                  "\r\nContent-Length: " + std::to_string(reply.body.size() + 64) +
                                  "\r\n\r\n" + reply.body;
            co_await asio::async_write(stream, asio::buffer(partial), asio::use_awaitable);
          }
          // Hold the connection open until the client gives up on it.
          char sink[256];
          for (;;) co_await stream.async_read_some(asio::buffer(sink), asio::use_awaitable);
        }
        http::response<http::string_body> response{static_cast<http::status>(reply.status),
                                                   request.version()};
        response.set(http::field::content_type, reply.content_type);
        response.keep_alive(request.keep_alive());
        response.body() = std::move(reply.body);
        response.prepare_payload();
        co_await http::async_write(stream, response, asio::use_awaitable);
        if (!request.keep_alive()) break;
      }
    } catch (const std::exception&) {
      // The client closed the connection or sent something unreadable.
    }
  }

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
    requests.push_back(record);

    if (!script.empty()) {
      ScriptedReply reply = std::move(script.front());
      script.pop_front();
      return reply;
    }
    Answer a = api(record);
    return ScriptedReply{ScriptedReply::Kind::Normal, a.status, "application/json", a.body.dump()};
  }

  Answer api(const RecordedRequest& r) {
    if (r.authorization != "Basic " + base64(options_.email + ":" + options_.api_key))
      return error_answer(401, "Invalid API key", "UNAUTHORIZED");

    SortedJson body = SortedJson::object();
    if (!r.body.empty()) {
      body = SortedJson::parse(r.body, nullptr, false);
      if (body.is_discarded() || !body.is_object())
        return error_answer(400, "Malformed JSON", "BAD_REQUEST");
    }
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = body.find(key);
      if (it == body.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    auto missing = [](const std::string& key) {
      return error_answer(400, "Missing '" + key + "' argument", "REQUEST_VARIABLE_MISSING");
    };

    const std::string& m = r.method;
    const std::string& t = r.target;
    if (m == "GET" && t == "/api/v1/streams") return success({{"streams", streams_}});

    if (m == "POST" && t == "/api/v1/users/me/subscriptions") {
      auto it = body.find("subscriptions");
      if (it == body.end() || !it->is_array()) return missing("subscriptions");
      SortedJson names = SortedJson::array();
      for (const auto& s : *it) {
        if (!s.is_object() || !s.contains("name") || !s["name"].is_string())
          return error_answer(400, "Invalid subscriptions", "BAD_REQUEST");
        subscriptions.push_back(s["name"].get<std::string>());
        names.push_back(s["name"]);
      }
      return success({{"subscribed", {{options_.email, names}}},
                      {"already_subscribed", SortedJson::object()}});
    }

    if (m == "GET" && t == "/api/v1/messages") return get_messages(body);

    if (m == "POST" && t == "/api/v1/messages") {
      auto type = text("type"), to = text("to"), topic = text("topic"), content = text("content");
      if (!type) return missing("type");
      if (!to) return missing("to");
      if (!content) return missing("content");
      if (*type != "stream") return error_answer(400, "Invalid message type", "BAD_REQUEST");
      bool known = false;
      for (const auto& s : streams_) known = known || s.value("name", "") == *to;
      if (!known)
        return error_answer(400, "Stream '" + *to + "' does not exist", "STREAM_DOES_NOT_EXIST");
      return success({{"id", store_message(*to, topic.value_or(""), *content)}});
    }

    const std::string prefix = "/api/v1/messages/", suffix = "/reactions";
    if ((m == "POST" || m == "DELETE") && t.starts_with(prefix) && t.ends_with(suffix) &&
        t.size() > prefix.size() + suffix.size()) {
      std::string digits = t.substr(prefix.size(), t.size() - prefix.size() - suffix.size());
      char* end = nullptr;
      long long id = std::strtoll(digits.c_str(), &end, 10);
      if (*end != '\0') return error_answer(404, "Invalid endpoint", "BAD_REQUEST");
      return reaction(m == "POST", id, text("emoji_name"));
    }
    return error_answer(404, "Invalid endpoint", "BAD_REQUEST");
  }

  Answer get_messages(const SortedJson& body) {
    for (const char* key : {"anchor", "narrow", "num_before", "num_after"})
      if (!body.contains(key))
        return error_answer(400, std::string("Missing '") + key + "' argument",
                            "REQUEST_VARIABLE_MISSING");
    // The real server wants the narrow as JSON text, so an array is refused.
    if (!body["narrow"].is_string())
      return error_answer(400, "narrow is not a string", "BAD_REQUEST");
    SortedJson narrow = SortedJson::parse(body["narrow"].get<std::string>(), nullptr, false);
    if (narrow.is_discarded() || !narrow.is_array())
      return error_answer(400, "Invalid narrow", "BAD_REQUEST");
    const auto& before = body["num_before"];
    const auto& after = body["num_after"];
    if (!before.is_number_integer() || before.get<long long>() < 0)
      return error_answer(400, "Invalid 'num_before'", "BAD_REQUEST");
    if (!after.is_number_integer() || after.get<long long>() < 0)
      return error_answer(400, "Invalid 'num_after'", "BAD_REQUEST");
    if (body["anchor"] != "newest") return error_answer(400, "Invalid anchor", "BAD_REQUEST");

    SortedJson found = SortedJson::array();
    for (const auto& message : messages_) {
      bool keep = true;
      for (const auto& term : narrow) {
        std::string op = term.value("operator", ""), operand = term.value("operand", "");
        if (op == "stream")
          keep = keep && message.at("display_recipient") == operand;
        else if (op == "topic")
          keep = keep && message.at("subject") == operand;
        else
          return error_answer(400, "Invalid narrow operator", "BAD_REQUEST");
      }
      if (keep) found.push_back(message);
    }
    // With the newest message as anchor, "before" counts the anchor itself.
    std::size_t take = std::min<std::size_t>(found.size(), before.get<std::size_t>() + 1);
    SortedJson page = SortedJson::array();
    for (std::size_t i = found.size() - take; i < found.size(); ++i) page.push_back(found[i]);
    return success({{"messages", page}, {"found_newest", true}, {"anchor", 0}});
  }

  Answer reaction(bool add, long long id, const std::optional<std::string>& emoji) {
    if (!emoji)
      return error_answer(400, "Missing 'emoji_name' argument", "REQUEST_VARIABLE_MISSING");
    SortedJson* message = nullptr;
    for (auto& candidate : messages_)
      if (candidate["id"] == id) message = &candidate;
    if (!message) return error_answer(400, "Invalid message(s)", "BAD_REQUEST");
    auto code = emoji_codes().find(*emoji);
    if (code == emoji_codes().end())
      return error_answer(400, "Emoji '" + *emoji + "' does not exist", "BAD_REQUEST");
    auto& list = (*message)["reactions"];
    auto mine = std::find_if(list.begin(), list.end(),
                             [&](const SortedJson& r) { return r["emoji_name"] == *emoji; });
    if (add) {
      if (mine != list.end()) return error_answer(400, "Reaction already exists.", "BAD_REQUEST");
      list.push_back({{"emoji_name", *emoji},
                      {"emoji_code", code->second},
                      {"reaction_type", "unicode_emoji"},
                      {"user_id", 8},
                      {"user", {{"id", 8}, {"full_name", "Ada Lovelace"}}}});
      reactions.emplace_back(id, *emoji);
    } else {
      if (mine == list.end()) return error_answer(400, "Reaction doesn't exist.", "BAD_REQUEST");
      list.erase(mine);
      std::erase(reactions, std::pair<std::int64_t, std::string>(id, *emoji));
    }
    return success();
  }

  // Touched only on the server's own thread.
  std::vector<std::shared_ptr<asio::steady_timer>> gates_;

 public:
  void release_held() {
    asio::post(io_, [this] {
      for (auto& gate : gates_) gate->cancel();
      gates_.clear();
    });
  }

 private:
  Options options_;
  // Declared before the io_context so that sessions abandoned mid-stall, torn
  // down with it, still find their TLS context alive.
  std::optional<asio::ssl::context> tls_;
  std::optional<testing::SelfSignedCertificate> certificate_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

FakeZulipServer::FakeZulipServer() : FakeZulipServer(Options{}) {}
FakeZulipServer::FakeZulipServer(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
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

void FakeZulipServer::push_reply(ScriptedReply reply) {
  std::lock_guard guard(impl_->mutex);
  impl_->script.push_back(std::move(reply));
}

void FakeZulipServer::set_streams(SortedJson streams) {
  std::lock_guard guard(impl_->mutex);
  impl_->streams_ = std::move(streams);
}

std::int64_t FakeZulipServer::add_message(const std::string& stream, const std::string& topic,
                                          const std::string& content) {
  std::lock_guard guard(impl_->mutex);
  return impl_->store_message(stream, topic, content);
}

void FakeZulipServer::release_held() {
  impl_->release_held();
}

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
