// The fake chat server as a program, for tests in other languages: it serves
// on 127.0.0.1, prints {"base_url": ...} as its first line, then takes one
// JSON command per line on standard input and answers each with one JSON line.
// It ends when its input does, so it never outlives the test that started it.
//
//   fake_zulip_server [EMAIL API_KEY]
//
// Commands:
//   {"op":"add_message","stream":S,"topic":T,"content":C[,"sender_full_name":N,"sender_email":E]}
//       -> {"id":N}
//   {"op":"set_api_key","api_key":K}            the old key is refused with 401
//   {"op":"push_reply","status":N,"body":B[,"repeat":N][,"fill":C,"size":N][,"delay_ms":N]}
//       queue scripted answers; with "fill" the body is C repeated to N bytes
//   {"op":"stall"}                              the next request is never answered
//   {"op":"down"}                               stop listening, drop connections
//   {"op":"requests"}                           -> [{method, target, content_type, body}...]
#include <chrono>
#include <exception>
#include <iostream>
#include <string>

#include "fake_zulip_server.h"

namespace {

using ovex::SortedJson;
using ovex::test::FakeZulipServer;
using ovex::test::ScriptedReply;

SortedJson run(FakeZulipServer& server, const SortedJson& command) {
  const std::string op = command.value("op", "");
  if (op == "add_message") {
    return {{"id", server.add_message(command.at("stream"), command.at("topic"),
                                      command.at("content"), command.value("sender_full_name", ""),
                                      command.value("sender_email", ""))}};
  }
  if (op == "set_api_key") {
    server.set_api_key(command.at("api_key"));
    return SortedJson::object();
  }
  if (op == "push_reply") {
    ScriptedReply reply;
    reply.status = command.value("status", 200u);
    reply.body = command.value("body", "");
    if (command.contains("fill"))
      reply.body = std::string(command.at("size").get<std::size_t>(),
                               command.at("fill").get<std::string>().at(0));
    reply.delay = std::chrono::milliseconds(command.value("delay_ms", 0));
    for (int i = 0; i < command.value("repeat", 1); ++i) server.push_reply(reply);
    return SortedJson::object();
  }
  if (op == "stall") {
    server.push_reply({ScriptedReply::Kind::StallBeforeHead});
    return SortedJson::object();
  }
  if (op == "down") {
    server.go_down();
    return SortedJson::object();
  }
  if (op == "requests") {
    SortedJson list = SortedJson::array();
    for (const auto& r : server.requests())
      list.push_back({{"method", r.method},
                      {"target", r.target},
                      {"authorization", r.authorization.value_or("")},
                      {"content_type", r.content_type.value_or("")},
                      {"body", r.body.substr(0, 4096)}});
    return list;
  }
  return {{"error", "unknown op " + op}};
}

}  // namespace

int main(int argc, char** argv) {
  FakeZulipServer::Options options;
  if (argc == 3) {
    options.email = argv[1];
    options.api_key = argv[2];
  }
  FakeZulipServer server(options);
  std::cout << SortedJson{{"base_url", server.base_url()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    SortedJson command = SortedJson::parse(line, nullptr, false);
    SortedJson answer;
    try {
      answer =
          command.is_object() ? run(server, command) : SortedJson{{"error", "not a JSON object"}};
    } catch (const std::exception& error) {
      answer = {{"error", error.what()}};
    }
    std::cout << answer.dump(-1, ' ', false, SortedJson::error_handler_t::replace) << std::endl;
  }
  return 0;
}
