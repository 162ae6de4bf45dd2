#pragma once

#include <boost/beast/http/status.hpp>

#include <optional>
#include <string>

#include "db/api.h"

namespace ovex::db {

// Why a request head cannot be served as it stands: the status and the reason
// the client is told. The connection is closed after the answer, as the
// body's length (or the request's meaning) is not known.
struct FramingFault {
  boost::beast::http::status status;
  std::string message;
};

// Checks what RFC 9112 has a server check before it reads a body or serves a
// request: exactly one Host in HTTP/1.1, and a valid one, a transfer coding that ends with
// chunked and holds nothing else (no HTTP/1.0 request may carry one), and,
// for an absolute-form target (3.2.2), an http URL without user information.
// Such a target is rewritten to its path and query, its authority taking the
// place of the Host field, so that the checks and routes after this one see
// the request as if it had come in origin form.
std::optional<FramingFault> check_framing(Request& head);

}  // namespace ovex::db
