#pragma once

#include <boost/beast/http.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/access.h"
#include "db/realtime.h"
#include "db/store.h"

namespace ovex::db {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// The REST API over the store and the realtime hub, without the transport: one
// request in, one response out. The event stream itself is served by the
// server; `screen` decides whether it may be opened.
class Api {
 public:
  Api(Store& store, RealtimeHub& hub, AccessPolicy access);

  Response handle(const Request& request);

  static bool is_realtime_connect(const Request& request);
  // The refusal of a request that may not be served (a Host, Origin or token
  // that does not pass), or nothing when it may. Needs only the head, so the
  // server asks before it reads a body; `handle` asks again itself.
  std::optional<Response> screen(const Request& request) const;
  // Headers the event stream's response carries for the request's origin.
  std::vector<std::pair<std::string, std::string>> cors_headers(const Request& request) const;

 private:
  std::optional<Response> check_caller(const Request& request) const;
  Response route(const Request& request, std::string_view path, std::string_view query);
  Response records(const Request& request, std::string_view collection,
                   std::optional<std::string_view> id, std::string_view query);
  Response collections(const Request& request, std::optional<std::string_view> id,
                       std::string_view query);
  Response subscribe(const Request& request);
  // POST /api/batch: record deletions in one transaction.
  Response batch(const Request& request);
  Response json(const Request& request, int status, const Json& body) const;
  Response json_text(const Request& request, int status, std::string body) const;
  Response error(const Request& request, const ApiError& error) const;
  Response no_content(const Request& request) const;

  Store& store_;
  RealtimeHub& hub_;
  AccessPolicy access_;
};

// Decodes %XX escapes (and "+" as a blank in queries); nothing on a bad escape.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space);

}  // namespace ovex::db
