#include "scripted_dot_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <memory>

namespace ovex::privacy::testing {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

void put16(Message& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
}

}  // namespace

ScriptedDotServer::ScriptedDotServer(const std::filesystem::path& cert,
                                     const std::filesystem::path& key, Reply reply)
    : tls_(ssl::context::tls_server),
      acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      endpoint_(acceptor_.local_endpoint()),
      reply_(std::move(reply)) {
  tls_.use_certificate_chain_file(cert.string());
  tls_.use_private_key_file(key.string(), ssl::context::pem);
  asio::co_spawn(
      io_,
      [this]() -> asio::awaitable<void> {
        while (true) {
          auto [accept_ec, socket] = co_await acceptor_.async_accept(use_tuple);
          if (accept_ec) co_return;
          auto stream = std::make_shared<ssl::stream<tcp::socket>>(std::move(socket), tls_);
          asio::co_spawn(
              io_,
              [this, stream]() -> asio::awaitable<void> {
                auto [handshake_ec] =
                    co_await stream->async_handshake(ssl::stream_base::server, use_tuple);
                if (handshake_ec) co_return;
                while (true) {
                  std::array<std::uint8_t, 2> length{};
                  auto [head_ec, head] =
                      co_await asio::async_read(*stream, asio::buffer(length), use_tuple);
                  if (head_ec) co_return;
                  Message query(static_cast<std::size_t>(length[0] << 8 | length[1]));
                  auto [body_ec, body] =
                      co_await asio::async_read(*stream, asio::buffer(query), use_tuple);
                  if (body_ec) co_return;
                  {
                    std::lock_guard lock(mutex_);
                    queries_.push_back(query);
                  }
                  Message message = reply_(query);
                  Message answer;
                  put16(answer, static_cast<std::uint16_t>(message.size()));
                  answer.insert(answer.end(), message.begin(), message.end());
                  auto [write_ec, written] =
                      co_await asio::async_write(*stream, asio::buffer(answer), use_tuple);
                  if (write_ec) co_return;
                }
              },
              asio::detached);
        }
      },
      asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

ScriptedDotServer::~ScriptedDotServer() {
  io_.stop();
  thread_.join();
}

std::vector<Message> ScriptedDotServer::queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

bool has_opt(const Message& query) {
  return query.size() >= 12 && (query[10] != 0 || query[11] != 0);
}

Message make_reply(const Message& query, const ReplyShape& shape) {
  // The question runs from the header to the end of its name and its type and class.
  std::size_t question_end = 12;
  while (question_end < query.size() && query[question_end] != 0)
    question_end += 1 + query[question_end];
  question_end += 1 + 4;
  Message out;
  out.push_back(query.at(0));
  out.push_back(query.at(1));
  put16(out, static_cast<std::uint16_t>(0x8180 | (shape.rcode & 0x000f)));
  put16(out, 1);
  put16(out, static_cast<std::uint16_t>(shape.addresses.size()));
  put16(out, 0);
  put16(out, shape.opt_extended_rcode ? 1 : 0);
  out.insert(out.end(), query.begin() + 12, query.begin() + question_end);
  for (const auto& address : shape.addresses) {
    out.insert(out.end(), {0xc0, 0x0c});  // the question's name
    put16(out, 1);                        // A
    put16(out, 1);                        // IN
    put16(out, 0);
    put16(out, 300);
    put16(out, 4);
    out.insert(out.end(), address.begin(), address.end());
  }
  if (shape.opt_extended_rcode) {
    out.push_back(0);  // the root
    put16(out, 41);    // OPT
    put16(out, 1232);
    out.push_back(*shape.opt_extended_rcode);
    out.push_back(0);  // EDNS version 0
    put16(out, 0);
    put16(out, 0);
  }
  out.insert(out.end(), shape.trailing.begin(), shape.trailing.end());
  return out;
}

}  // namespace ovex::privacy::testing
