/*
 * Answers name lookups over HTTP with replies a test has scripted per path segment. The server
 * calls handle() for each request, which records it and looks the segment up in answers_; the test
 * fills that map with answer() or resolve_to() and reads the record back. One mutex guards both
 * containers.
 */
#include "fake_zns_orbital.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace ovex::testing {

FakeZnsOrbital::FakeZnsOrbital(TestHttpServerOptions options)
    : server_(std::make_unique<TestHttpServer>(
          [this](const RecordedRequest& request) { return handle(request); }, options)) {}

void FakeZnsOrbital::answer(const std::string& segment, ScriptedReply reply) {
  std::lock_guard guard(mutex_);
  answers_[segment] = std::move(reply);
}

void FakeZnsOrbital::resolve_to(const std::string& segment, const std::string& cip) {
  nlohmann::ordered_json record = {{"success", true},   {"domain", segment},
                                   {"cip", cip},        {"name", segment},
                                   {"owner", "0xfake"}, {"registered", "2026-01-01T00:00:00Z"}};
  answer(segment, ScriptedReply{200, record.dump()});
}

std::vector<RecordedRequest> FakeZnsOrbital::requests() const {
  std::lock_guard guard(mutex_);
  return recorded_;
}

std::vector<std::string> FakeZnsOrbital::asked() const {
  std::vector<std::string> out;
  // requests() takes the mutex itself, so it must not be held here: std::mutex does not nest.
  for (const auto& request : requests()) {
    std::string_view target = request.target;
    if (target.starts_with(kResolvePrefix))
      target.remove_prefix(std::string_view(kResolvePrefix).size());
    out.emplace_back(target);
  }
  return out;
}

ScriptedReply FakeZnsOrbital::handle(const RecordedRequest& request) {
  std::lock_guard guard(mutex_);
  // Recorded before any check, so requests with a wrong method or path show up too.
  recorded_.push_back(request);
  std::string_view target = request.target;
  if (request.method != "GET" || !target.starts_with(kResolvePrefix)) {
    return ScriptedReply{404, R"({"code":"rest_no_route","message":"No route was found"})"};
  }
  target.remove_prefix(std::string_view(kResolvePrefix).size());
  auto it = answers_.find(std::string(target));
  if (it == answers_.end()) {
    return ScriptedReply{404, R"({"code":"zns_not_found","message":"Domain not found"})"};
  }
  return it->second;
}

}  // namespace ovex::testing
