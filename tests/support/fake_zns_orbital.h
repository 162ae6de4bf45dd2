#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_zvpn_endpoint.h"

namespace ovex::testing {

// One orbital of the ZNS name service: GET /wp-json/zns/v1/resolve/<name>
// answered with the service's JSON record. Names are matched on the raw path
// segment as it arrived; an unscripted name gets 404 with an error body, as the
// service does for a name it does not know. Every request is recorded.
class FakeZnsOrbital {
 public:
  explicit FakeZnsOrbital(TestHttpServerOptions options = {});

  // "http://127.0.0.1:P" or "https://127.0.0.1:P".
  std::string base_url() const { return server_->origin(); }
  const std::string& ca_file() const { return server_->ca_file(); }

  // The answer for a raw path segment.
  void answer(const std::string& segment, ScriptedReply reply);
  // A positive record for the segment: {"success":true,"domain":..,"cip":..,...}.
  void resolve_to(const std::string& segment, const std::string& cip);

  std::vector<RecordedRequest> requests() const;
  // The raw segments asked for, in order.
  std::vector<std::string> asked() const;

  static constexpr const char* kResolvePrefix = "/wp-json/zns/v1/resolve/";

 private:
  ScriptedReply handle(const RecordedRequest& request);

  mutable std::mutex mutex_;
  std::map<std::string, ScriptedReply> answers_;
  std::vector<RecordedRequest> recorded_;
  std::unique_ptr<TestHttpServer> server_;
};

}  // namespace ovex::testing
