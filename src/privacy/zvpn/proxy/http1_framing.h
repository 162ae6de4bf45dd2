#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "privacy/zvpn/proxy/proxy_request.h"

// How an HTTP/1 request says where its body ends (RFC 9112 section 6), read
// strictly: a request whose length is in doubt is refused, never guessed,
// because what a lenient reader takes for the end of one request would be
// relayed as the next one under the user's session.

namespace ovex::privacy {

struct Http1Framing {
  enum class Kind { none, length, chunked };
  Kind kind = Kind::none;
  std::size_t length = 0;
};

// The framing of a request whose head has been read, or the answer that
// refuses it: a transfer coding list that does not end in one chunked (400),
// one that holds a coding the proxy does not decode (501), Transfer-Encoding
// in HTTP/1.0 (400), and a Host field missing in HTTP/1.1, given twice or not
// a host (400). Every refusal closes the connection. `content_length` is the
// length the HTTP layer read from the head, if any.
Result<Http1Framing, ProxyAnswer> http1_framing(const boost::beast::http::request_header<>& head,
                                                std::optional<std::uint64_t> content_length);

// Decodes a chunked body (RFC 9112 section 7.1) as its bytes arrive. Lines
// must end in CRLF; a bare LF or CR is refused as soon as it is seen rather
// than waited on. Trailers are read and dropped: the envelope has no place
// for them.
class ChunkedDecoder {
 public:
  enum class Status { need_more, done, malformed, too_large };

  // Takes from the front of `input` what it decodes, appending the chunks'
  // data to `body`.
  Status feed(std::string_view& input, std::string& body);

 private:
  enum class State { size_line, data, data_end, trailer_line, done };

  Status end_size_line(std::string& body);

  State state_ = State::size_line;
  std::string line_;
  std::size_t remaining_ = 0;
  std::size_t data_end_seen_ = 0;
  std::size_t trailer_bytes_ = 0;
};

}  // namespace ovex::privacy
