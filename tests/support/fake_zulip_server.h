#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace ovex::test {

// One request as it reached the server, byte for byte.
struct RecordedRequest {
  std::string method;
  std::string target;  // the raw request target, e.g. "//api/v1/streams"
  std::optional<std::string> authorization;
  std::optional<std::string> content_type;
  std::string body;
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
};

// A Zulip server on 127.0.0.1 with an ephemeral port, speaking the REST API v1
// shapes the chat bridge uses: HTTP Basic authentication against one account,
// streams, subscriptions, messages narrowed by stream and topic (narrow given
// as JSON text in a JSON body), sending, and reactions. With `tls` it serves
// https with a freshly made self-signed certificate for 127.0.0.1.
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
  // for narrows. Returns its id.
  std::int64_t add_message(const std::string& stream, const std::string& topic,
                           const std::string& content);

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
