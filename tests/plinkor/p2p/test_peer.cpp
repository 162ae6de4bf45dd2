// One community peer in its own process, driven line by line on standard input:
//   connect <address>   -> "OK <session>" or "ERR <text>"
//   send <sync json>    -> broadcasts the message as read; "OK" or "ERR <text>"
//   raw <text>          -> sends the text as is on every channel this peer opened; "OK"
//   insert <post json>  -> stores the post as a local one; "OK" or "ERR <text>"
//   post <id>           -> "POST <post json>" or "POST null"
//   quit
// It answers "READY <address>" once listening. The engine's lines go to standard
// output and standard error as in the browser; facade warnings are echoed as
// "[log] <text>" so the driver can see them.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <iostream>
#include <mutex>
#include <string>

#include "core/log.h"
#include "core/runtime.h"
#include "oxmip_mesh/socket_address.h"
#include "plinkor/record_reader.h"
#include "plinkor/sync_engine.h"

using namespace ovex;
using namespace ovex::plinkor;

namespace {
std::mutex out_mutex;
void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line << std::endl;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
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
  engine->start();
  say("READY " + oxmip::endpoint_text(node->bound_address()));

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
    } else if (verb == "send") {
      auto message = decode_sync_message(rest);
      if (!message) {
        say("ERR " + message.error());
        continue;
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
    } else {
      say("ERR unknown command");
    }
  }
  engine->stop();
  run(node->stop());
  return 0;
}
