#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace ovex::test {

// One request as it reached the server, byte for byte, and the parameters the
// server read from it.
struct RecordedRequest {
  std::string method;
  std::string target;  // the raw request target, e.g. "//api/v1/streams"
  std::optional<std::string> authorization;
  std::optional<std::string> content_type;
  std::string body;
  // The target's path, without its query string.
  std::string path;
  // Decoded, in the order sent: a GET's query string, the form body of any
  // other method. A request whose parameters could not be read has none.
  std::vector<std::pair<std::string, std::string>> params;
};

// An answer played instead of the built-in API, once, in the order queued.
struct ScriptedReply {
  enum class Kind {
    Normal,
    // Reads the request, then never answers.
    StallBeforeHead,
    // Sends the head (announcing more body than it sends) and part of the body,
    // then never finishes.
    StallBody,
    // Answers normally, but only once release_held() is called.
    Hold,
  };
  Kind kind = Kind::Normal;
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
  // A Normal answer waits this long before it is sent.
  std::chrono::milliseconds delay{0};
  // Further header fields of a Normal answer, such as Retry-After.
  std::vector<std::pair<std::string, std::string>> headers;
};

// A Zulip server on 127.0.0.1 with an ephemeral port, speaking the REST API v1
// as the server documents it, as far as the chat bridge uses it: HTTP Basic
// authentication against one account; a GET's parameters read from its query
// string only and those of POST, PATCH and DELETE from an
// application/x-www-form-urlencoded body only (a JSON body carries no
// parameters, as for the real server), lists and objects as JSON text inside
// a field; strict reading of both (bad percent-encoding, invalid UTF-8 or a
// parameter given twice is refused); and refusals with the server's error
// shape, e.g. 400 {"code":"REQUEST_VARIABLE_MISSING","msg":"Missing
// 'num_before' argument","result":"error","var_name":"num_before"}. It keeps
// streams, subscriptions, messages narrowed by stream and topic, sending and
// reactions. With `tls` it serves https with a freshly made self-signed
// certificate for 127.0.0.1.
class FakeZulipServer {
 public:
  struct Options {
    std::string email = "ada@example.org";
    std::string api_key = "fake-api-key";
    bool tls = false;
  };

  FakeZulipServer();
  explicit FakeZulipServer(Options options);
  ~FakeZulipServer();
  FakeZulipServer(const FakeZulipServer&) = delete;
  FakeZulipServer& operator=(const FakeZulipServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string base_url() const;
  // The PEM file of the server's certificate (tls only), to trust it as a CA.
  std::string ca_file() const;

  void push_reply(ScriptedReply reply);
  // Replaces the stream list the server answers with (the "streams" array).
  void set_streams(SortedJson streams);
  // Adds a message as the server would store it; `stream` and `topic` place it
  // for narrows, and a stream the server does not have yet is made. The
  // sender is the account unless another is named. Returns its id.
  std::int64_t add_message(const std::string& stream, const std::string& topic,
                           const std::string& content, const std::string& sender_full_name = "",
                           const std::string& sender_email = "");
  // From now on the account's key is this one: a client with the old key is
  // refused with 401, as after the key was regenerated.
  void set_api_key(std::string api_key);
  // The server goes away: it stops listening and drops every connection it
  // has, answering nothing more.
  void go_down();

  // Lets every request that is waiting on a Hold reply have its answer.
  void release_held();

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // TCP connections accepted so far.
  std::size_t connection_count() const;
  // Subscriptions and reactions the server has accepted, for checking effects.
  std::vector<std::string> subscriptions() const;
  std::vector<std::pair<std::int64_t, std::string>> reactions() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ovex::test
