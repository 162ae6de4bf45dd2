/*
 * Decides how a request's body is delimited and undoes the chunked coding. http1_framing checks
 * Host first, then picks no body, a length or chunked, or gives the answer that refuses the
 * request. For chunked bodies, ChunkedDecoder is fed bytes as they arrive and keeps its place
 * between calls, so a piece may end anywhere, even inside a CRLF. Its states run from size line to
 * data to the data's CRLF and back, until a zero size leads to the trailer lines and the end.
 */
#include "privacy/zvpn/proxy/http1_framing.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "privacy/zvpn/proxy/proxy_connection.h"
#include "privacy/zvpn/proxy/request_target.h"

namespace ovex::privacy {

namespace http = boost::beast::http;

namespace {

// The longest chunk-size line, extensions included, that is read.
constexpr std::size_t kChunkLineLimit = 4096;

ProxyAnswer bad_request(std::string_view text) {
  return built_answer(400, std::string(text), true);
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The coding names of every Transfer-Encoding line, in order, lower case,
// their parameters left off.
std::vector<std::string> transfer_codings(const http::request_header<>& head) {
  std::vector<std::string> codings;
  // Repeated lines are read as one list: "gzip" on one and "chunked" on the next give the same
  // result as "gzip, chunked".
  auto [first, last] = head.equal_range(http::field::transfer_encoding);
  for (auto it = first; it != last; ++it) {
    std::string_view value(it->value().data(), it->value().size());
    while (!value.empty()) {
      const auto comma = value.find(',');
      std::string_view item = value.substr(0, comma);
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      item = trimmed(item.substr(0, item.find(';')));
      // Empty list items are dropped, so "chunked," still has chunked last.
      if (item.empty()) continue;
      codings.push_back(lower_ascii(item));
    }
  }
  return codings;
}

}  // namespace

Result<Http1Framing, ProxyAnswer> http1_framing(const http::request_header<>& head,
                                                std::optional<std::uint64_t> content_length) {
  const auto hosts = head.count(http::field::host);
  if (hosts > 1) return std::unexpected(bad_request("A request must have one Host field, not two"));
  if (hosts == 0 && head.version() >= 11)
    return std::unexpected(bad_request("An HTTP/1.1 request must have a Host field"));
  if (hosts == 1) {
    const auto value = head[http::field::host];
    if (!parse_authority(std::string_view(value.data(), value.size())))
      return std::unexpected(bad_request("The Host field names no valid host"));
  }

  if (head.find(http::field::transfer_encoding) == head.end()) {
    // A declared length of zero is treated like none at all: there is no body to read.
    if (content_length && *content_length > 0)
      return Http1Framing{Http1Framing::Kind::length, static_cast<std::size_t>(*content_length)};
    return Http1Framing{};
  }
  // RFC 9112 section 6.1: in HTTP/1.0 the field says the framing is faulty.
  if (head.version() < 11)
    return std::unexpected(bad_request("Transfer-Encoding is not part of HTTP/1.0"));
  // Order decides the answer: "chunked, gzip" gets 400 because its end is unknown, while "gzip,
  // chunked" passes that check and gets 501.
  const auto codings = transfer_codings(head);
  // Section 6.3: without chunked last, the body's end cannot be known.
  if (codings.empty() || codings.back() != "chunked" ||
      std::count(codings.begin(), codings.end(), "chunked") > 1)
    return std::unexpected(
        bad_request("The request's length cannot be known: chunked must be its last and only "
                    "once given transfer coding"));
  // The service is given the body the client meant, so a coding that is not
  // undone here cannot be relayed (section 6.1).
  for (const auto& coding : codings)
    if (coding != "chunked")
      return std::unexpected(built_answer(501, "Transfer coding not supported: " + coding, true));
  return Http1Framing{Http1Framing::Kind::chunked, 0};
}

// Takes what it uses off the front of input and appends decoded bytes to body. Bytes after the
// final empty line stay in input. The same body must be passed on each call, since its size counts
// toward the limit.
ChunkedDecoder::Status ChunkedDecoder::feed(std::string_view& input, std::string& body) {
  while (!input.empty()) {
    switch (state_) {
      case State::data: {
        const std::size_t n = std::min(remaining_, input.size());
        body.append(input.data(), n);
        input.remove_prefix(n);
        remaining_ -= n;
        if (remaining_ == 0) state_ = State::data_end;
        break;
      }
      case State::data_end: {
        // The chunk's data ends in exactly CRLF.
        const char expected = data_end_seen_ == 0 ? '\r' : '\n';
        if (input.front() != expected) return Status::malformed;
        input.remove_prefix(1);
        if (++data_end_seen_ == 2) {
          data_end_seen_ = 0;
          state_ = State::size_line;
        }
        break;
      }
      case State::size_line:
      case State::trailer_line: {
        const char c = input.front();
        input.remove_prefix(1);
        // The CR stays in line_ until the next byte comes, so a CRLF split between two calls is
        // still recognised. A CR or LF on its own is malformed.
        const bool after_cr = !line_.empty() && line_.back() == '\r';
        if (c == '\n' && !after_cr) return Status::malformed;
        if (c != '\n' && after_cr) return Status::malformed;
        if (c != '\n') {
          line_ += c;
          if (state_ == State::size_line && line_.size() > kChunkLineLimit)
            return Status::malformed;
          // Adds up over all trailer lines, unlike line_, which is emptied after each one.
          if (state_ == State::trailer_line && ++trailer_bytes_ > kHeadLimit)
            return Status::malformed;
          break;
        }
        line_.pop_back();
        if (state_ == State::size_line) {
          if (auto status = end_size_line(body); status != Status::need_more) return status;
        } else if (line_.empty()) {
          state_ = State::done;
          return Status::done;
        }
        line_.clear();
        break;
      }
      case State::done:
        return Status::done;
    }
  }
  return state_ == State::done ? Status::done : Status::need_more;
}

// Reads the leading hex digits as the chunk's size, so "1A;x=y" announces 26 bytes, and sets the
// state that follows.
ChunkedDecoder::Status ChunkedDecoder::end_size_line(std::string& body) {
  std::string_view line = line_;
  std::size_t digits = 0;
  while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  if (digits == 0) return Status::malformed;
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + digits, size, 16);
  // A number too big for 64 bits is still a well-formed size, hence too large and not malformed.
  if (error == std::errc::result_out_of_range) return Status::too_large;
  if (error != std::errc() || end != line.data() + digits) return Status::malformed;
  // Extensions are passed over; they begin with ";" and hold no controls.
  std::string_view rest = trimmed(line.substr(digits));
  if (!rest.empty() && rest.front() != ';') return Status::malformed;
  if (!std::all_of(rest.begin(), rest.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b != 0x7F);
      }))
    return Status::malformed;
  // Checked before any of the chunk's data is taken. Comparing with the room left avoids a sum
  // that could overflow, and the min keeps the subtraction from wrapping below zero.
  if (size > kProxyBodyLimit - std::min(body.size(), kProxyBodyLimit)) return Status::too_large;
  remaining_ = static_cast<std::size_t>(size);
  state_ = size == 0 ? State::trailer_line : State::data;
  return Status::need_more;
}

}  // namespace ovex::privacy
