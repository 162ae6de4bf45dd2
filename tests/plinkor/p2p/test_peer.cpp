// One community peer in its own process, driven line by line on standard input:
//   connect <address>   -> "OK <session>" or "ERR <text>"
//   send <sync json>    -> broadcasts the message as read; "OK" or "ERR <text>"
//   sign <sync json>    -> broadcasts the message with its record signed by this
//                          peer's own key, whatever author it names; as send
//   raw <text>          -> sends the text as is on every channel this peer opened; "OK"
//   insert <post json>  -> stores the post as a local one; "OK" or "ERR <text>"
//   post <id>           -> "POST <post json>" or "POST null"
//   flood <s> <bytes> <n> -> "OK" at once; then for <s> seconds <n> posts a
//                          second of <bytes> of content each, as a hostile peer
//   wait                -> "FLOODED <posts sent>" once the flood has ended
//   stop                -> ends the flood now; then as wait
//   forge <ip> <s>      -> this peer falls silent (its node stops), then sends
//                          a fresh sealed frame of the session it opened from
//                          <ip> (another address of this host) as if that were
//                          the session's source; then "FORGED <datagrams that
//                          came to <ip>> <largest> <the frame's size>" after
//                          <s> seconds. The peer can do nothing more.
//   files               -> "FILES <descriptors open> <TCP connections held> <their bound>"
//   author              -> "OK <the author id of this peer's own key>"
//   collected           -> "OK <messages received so far>" (with "collect")
//   relay               -> with "collect" given after the address, sends on every
//                          message received so far, exactly as it came (its
//                          author's signature included); "OK <messages sent>"
//   quit
// Started as "test_peer <address> collect", it merges nothing: it keeps what
// peers send it, to pass on as a relay would.
// It answers "READY <address>" once listening. The engine's lines go to standard
// output and standard error as in the browser; facade warnings are echoed as
// "[log] <text>" so the driver can see them.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "core/log.h"
#include "core/runtime.h"
#include "oxmip_mesh/socket_address.h"
#include "plinkor/local_identity.h"
#include "plinkor/p2p/sync_engine.h"
#include "plinkor/record_reader.h"

using namespace ovex;
using namespace ovex::plinkor;

namespace {
std::mutex out_mutex;
void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line << std::endl;
}
// Sends a sealed Heartbeat of the session this peer opened from `from`, and
// counts what comes back there in `seconds`.
template <class Run>
std::string forge(OxmIPNode& node, OxmIPSyncEngine& engine, const std::string& from, int seconds,
                  Run& run) {
  std::optional<oxmip::SessionSummary> mine;
  for (const auto& summary : run(node.client()->sessions()))
    if (summary.local) mine = summary;
  if (!mine) return "ERR no session of this peer's";
  auto session = run(node.client()->session_manager()->get_session(mine->session_id));
  if (!session) return "ERR the session is gone";
  auto keys = session->blocking_read()->keys;
  if (!keys) return "ERR the session has no keys";
  auto packet = oxmip::OxmIPPacket::create(oxmip::PacketType::Heartbeat, mine->session_id);
  packet.message_id = 4242;
  auto frame = node.client()->transport().stack().encrypt_packet(packet, *keys);
  if (!frame) return "ERR " + frame.error();
  // Silent from its own address from now on, as one who only forges is: the
  // other side hears of the session from the forged source alone.
  engine.stop();
  run(node.stop());
  boost::asio::io_context io;
  boost::asio::ip::udp::socket socket(
      io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address(from), 0));
  timeval tick{0, 200'000};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
  socket.send_to(boost::asio::buffer(*frame), mine->address);
  std::size_t count = 0, largest = 0;
  std::vector<std::uint8_t> buffer(4096);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    // The system call itself, whose wait ends at the socket's time-out; the
    // socket's own blocking receive would wait on past it.
    const ssize_t n = ::recv(socket.native_handle(), buffer.data(), buffer.size(), 0);
    if (n < 0) continue;
    ++count;
    largest = std::max(largest, static_cast<std::size_t>(n));
  }
  std::ostringstream out;
  out << "FORGED " << count << ' ' << largest << ' ' << frame->size();
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const bool collect = argc == 3 && std::string(argv[2]) == "collect";
  Runtime runtime(2);
  auto run = [&](auto task) {
    return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future)
        .get();
  };
  log::set_sink([](log::Level level, std::string_view, std::string_view message) {
    if (level == log::Level::Warn) say("[log] " + std::string(message));
  });
  NodeOptions options;
  options.executor = runtime.executor();
  options.bind_address = boost::asio::ip::make_address(argv[1]);
  auto node = *OxmIPNode::create(0, options);
  if (auto started = run(node->start()); !started) {
    say("ERR " + started.error());
    return 1;
  }
  auto db = std::make_shared<Database>();
  SyncEngineOptions engine_options;
  engine_options.executor = runtime.executor();
  engine_options.receive_period = std::chrono::milliseconds(2);
  engine_options.print = [](std::string_view line, bool error) {
    if (error) {
      std::lock_guard lock(out_mutex);
      std::cerr << line << std::endl;
    } else {
      say(std::string(line));
    }
  };
  auto engine = std::make_shared<OxmIPSyncEngine>(node, db, engine_options);
  std::mutex collected_mutex;
  std::vector<std::string> collected;
  std::atomic<bool> collecting{collect};
  std::thread collector;
  if (collect) {
    collector = std::thread([&] {
      while (collecting) {
        auto received = run(node->receive());
        if (!received) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        auto encoded = encode_sync_message(received->message);
        std::lock_guard lock(collected_mutex);
        if (encoded) collected.push_back(std::move(*encoded));
      }
    });
  } else {
    engine->start();
  }
  say("READY " + oxmip::endpoint_text(node->bound_address()));

  std::thread flooder;
  std::atomic<std::uint64_t> flooded{0};
  std::atomic<bool> stop_flood{false};
  // This peer's own key, which signs its floods and whatever it is told to sign.
  const auto own_key = LocalIdentity::generate();
  const Uuid flood_author = own_key->user_id();
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "quit") break;
    if (verb == "connect") {
      auto address = oxmip_mesh::parse_socket_address(rest);
      if (!address) {
        say("ERR " + address.error());
        continue;
      }
      auto session = run(node->connect_to_peer(*address));
      say(session ? "OK " + session->to_string() : "ERR " + session.error());
    } else if (verb == "send" || verb == "sign") {
      auto message = decode_sync_message(rest);
      if (!message) {
        say("ERR " + message.error());
        continue;
      }
      if (verb == "sign") {
        const auto form = signed_form_of(*message);
        std::visit(
            [&](auto& m) {
              if constexpr (requires { m.authorship; }) m.authorship = own_key->sign_form(*form);
            },
            *message);
      }
      auto sent = run(node->broadcast(std::move(*message)));
      say(sent ? "OK" : "ERR " + sent.error());
    } else if (verb == "raw") {
      for (const auto& session : run(node->client()->sessions()))
        for (auto channel : session.channels)
          (void)run(node->client()->send(session.session_id, channel,
                                         oxmip::Bytes(rest.begin(), rest.end())));
      say("OK");
    } else if (verb == "insert") {
      auto post = parse_post(rest);
      if (!post) {
        say("ERR " + post.error());
        continue;
      }
      (*db->posts()->blocking_write())[post->id] = *post;
      say("OK");
    } else if (verb == "post") {
      auto id = Uuid::parse(rest);
      if (!id) {
        say("ERR " + id.error());
        continue;
      }
      say("POST " + dump(to_json(run(db->get_post(*id)))));
    } else if (verb == "flood") {
      std::istringstream in(rest);
      int seconds = 0, per_second = 0;
      std::size_t bytes = 0;
      in >> seconds >> bytes >> per_second;
      if (flooder.joinable() || seconds <= 0 || per_second <= 0) {
        say("ERR bad flood");
        continue;
      }
      flooder = std::thread([&, seconds, bytes, per_second] {
        const auto start = std::chrono::steady_clock::now();
        const auto until = start + std::chrono::seconds(seconds);
        const auto gap = std::chrono::microseconds(1'000'000 / per_second);
        for (auto next = start; std::chrono::steady_clock::now() < until && !stop_flood;
             next += gap) {
          std::this_thread::sleep_until(next);
          Post post;
          post.id = Uuid::new_v4();
          post.community_id = Uuid::new_v4();
          post.author_id = flood_author;
          post.title = "flood " + std::to_string(flooded.load());
          post.content = std::string(bytes, 'f');
          post.created_at = now_utc();
          PostCreated message{post, flood_author, own_key->sign_form(signed_form(post))};
          (void)run(node->broadcast(std::move(message)));
          flooded.fetch_add(1);
        }
      });
      say("OK");
    } else if (verb == "wait" || verb == "stop") {
      if (verb == "stop") stop_flood = true;
      if (flooder.joinable()) flooder.join();
      say("FLOODED " + std::to_string(flooded.load()));
    } else if (verb == "author") {
      say("OK " + own_key->user_id().to_string());
    } else if (verb == "collected") {
      std::lock_guard lock(collected_mutex);
      say("OK " + std::to_string(collected.size()));
    } else if (verb == "relay") {
      std::vector<std::string> messages;
      {
        std::lock_guard lock(collected_mutex);
        messages = collected;
      }
      std::size_t sent = 0;
      for (const auto& text : messages) {
        auto message = decode_sync_message(text);
        if (message && run(node->broadcast(std::move(*message)))) ++sent;
      }
      say("OK " + std::to_string(sent));
    } else if (verb == "files") {
      const auto open = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                      std::filesystem::directory_iterator());
      const auto& transport = node->client()->transport();
      say("FILES " + std::to_string(open) + ' ' + std::to_string(transport.tcp_connections()) +
          ' ' + std::to_string(transport.tcp_connection_limit()));
    } else if (verb == "forge") {
      std::istringstream in(rest);
      std::string from;
      int seconds = 0;
      in >> from >> seconds;
      say(forge(*node, *engine, from, seconds, run));
    } else {
      say("ERR unknown command");
    }
  }
  if (flooder.joinable()) flooder.join();
  collecting = false;
  if (collector.joinable()) collector.join();
  engine->stop();
  run(node->stop());
  return 0;
}
