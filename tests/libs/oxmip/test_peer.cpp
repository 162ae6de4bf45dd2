// A stand-alone OxmIP peer for the two-process test.
//
//   oxmip_test_peer listen HOST
//     prints "PORT <n>", waits for one message, prints "FROM <address>" and
//     "GOT <message>", answers "pong:<message>" over a session of its own to
//     the sender, then waits for a line on standard input before it exits.
//   oxmip_test_peer send HOST TARGET_HOST TARGET_PORT MESSAGE
//     sends MESSAGE to the target and prints "GOT <answer>".
//
// Every wait is bounded, so a broken peer ends on its own.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "core/runtime.h"
#include "oxmip/oxmip.h"

using namespace ovex;
using namespace ovex::oxmip;

namespace {

Runtime runtime(2);

template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future).get();
}

std::optional<IncomingMessage> wait_message(OxmIPClient& client) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (auto message = run(client.try_recv_any())) return message;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

Result<void> send_text(OxmIPClient& client, const Endpoint& to, const std::string& text) {
  auto session = run(client.connect(to));
  if (!session) return fail(session.error());
  auto channel = run(client.open_channel(*session));
  if (!channel) return fail(channel.error());
  return run(client.send(*session, *channel, Bytes(text.begin(), text.end())));
}

Endpoint endpoint(const std::string& host, unsigned long port) {
  return Endpoint(boost::asio::ip::make_address(host), static_cast<std::uint16_t>(port));
}

int listen(const std::string& host) {
  auto client = OxmIPClient::create(endpoint(host, 0), {runtime.executor()});
  if (auto started = run(client->start()); !started) {
    std::cerr << started.error() << "\n";
    return 2;
  }
  std::cout << "PORT " << client->local_address().port() << std::endl;
  auto message = wait_message(*client);
  if (!message) return 3;
  auto sessions = run(client->sessions());
  Endpoint sender;
  for (const auto& s : sessions)
    if (s.session_id == message->session_id) sender = s.address;
  std::string text(message->bytes.begin(), message->bytes.end());
  std::cout << "FROM " << endpoint_text(sender) << "\nGOT " << text << std::endl;
  if (auto sent = send_text(*client, sender, "pong:" + text); !sent) {
    std::cerr << sent.error() << "\n";
    return 4;
  }
  std::string line;
  std::getline(std::cin, line);
  run(client->stop());
  return 0;
}

int send(const std::string& host, const std::string& target_host, unsigned long port,
         const std::string& text) {
  auto client = OxmIPClient::create(endpoint(host, 0), {runtime.executor()});
  if (auto started = run(client->start()); !started) {
    std::cerr << started.error() << "\n";
    return 2;
  }
  if (auto sent = send_text(*client, endpoint(target_host, port), text); !sent) {
    std::cerr << sent.error() << "\n";
    return 4;
  }
  auto answer = wait_message(*client);
  if (!answer) return 3;
  std::cout << "GOT " << std::string(answer->bytes.begin(), answer->bytes.end()) << std::endl;
  run(client->stop());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "listen" && argc == 3) return listen(argv[2]);
  if (mode == "send" && argc == 6) return send(argv[2], argv[3], std::stoul(argv[4]), argv[5]);
  std::cerr << "usage: oxmip_test_peer listen HOST | send HOST TARGET_HOST TARGET_PORT MESSAGE\n";
  return 64;
}
