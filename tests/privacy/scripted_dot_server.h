#pragma once

// A DNS-over-TLS server of the tests' own on 127.0.0.1, whose replies a test
// writes byte by byte: for the answers that no real server gives on purpose
// (FORMERR to EDNS, extended response codes, bytes after a message).

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ovex::privacy::testing {

using Message = std::vector<std::uint8_t>;

class ScriptedDotServer {
 public:
  // Answers each query it receives with what `reply` makes of it.
  using Reply = std::function<Message(const Message& query)>;

  ScriptedDotServer(const std::filesystem::path& cert, const std::filesystem::path& key,
                    Reply reply);
  ~ScriptedDotServer();
  ScriptedDotServer(const ScriptedDotServer&) = delete;
  ScriptedDotServer& operator=(const ScriptedDotServer&) = delete;

  boost::asio::ip::tcp::endpoint endpoint() const { return endpoint_; }
  // The queries received so far, in order.
  std::vector<Message> queries() const;

 private:
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::endpoint endpoint_;
  Reply reply_;
  mutable std::mutex mutex_;
  std::vector<Message> queries_;
  std::thread thread_;
};

// The parts of a reply a test sets; the question is copied from the query.
struct ReplyShape {
  std::uint16_t rcode = 0;  // the header's four bits
  std::vector<std::array<std::uint8_t, 4>> addresses;
  // With a value, an OPT record whose upper response code bits are this.
  std::optional<std::uint8_t> opt_extended_rcode;
  Message trailing;
};
Message make_reply(const Message& query, const ReplyShape& shape);

// Whether a query carries an OPT record (its additional count is not zero).
bool has_opt(const Message& query);

}  // namespace ovex::privacy::testing
