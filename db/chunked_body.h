#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovex::db {

// Reads a chunked request body (RFC 9112 7.1) as it arrives. Every line of
// its framing must end with CR LF: a bare LF is refused at once rather than
// waited past, and so is a line or a trailer section longer than its bound.
// Chunk extensions and trailer fields are read and dropped; nothing here
// gives them a meaning.
class ChunkedBody {
 public:
  enum class Status { NeedMore, Done, Malformed, TooLarge };

  ChunkedBody(std::size_t body_limit, std::size_t trailer_limit);

  // Takes bytes of the connection's input; answers how many belong to the
  // body, so that what follows its end stays for the next request.
  std::size_t feed(std::string_view input);
  Status status() const { return status_; }
  std::string take_body() { return std::move(body_); }

 private:
  enum class State { SizeLine, Data, DataEnd, TrailerLine };
  bool end_of_size_line();
  bool end_of_trailer_line();

  std::size_t body_limit_;
  std::size_t trailer_limit_;
  Status status_ = Status::NeedMore;
  State state_ = State::SizeLine;
  std::string line_;
  bool line_has_cr_ = false;
  std::size_t data_left_ = 0;
  std::size_t trailer_bytes_ = 0;
  std::string body_;
};

}  // namespace ovex::db
