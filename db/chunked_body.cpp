#include "db/chunked_body.h"

#include <algorithm>
#include <cctype>

namespace ovex::db {

namespace {

// A chunk's size line: its hexadecimal size and whatever extensions a client
// adds. None of ours needs more than a few bytes.
constexpr std::size_t kMaxSizeLine = 4096;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Control characters other than a tab have no place in a framing line.
bool is_line_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return c == '\t' || (byte >= 0x20 && byte != 0x7f);
}

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

ChunkedBody::ChunkedBody(std::size_t body_limit, std::size_t trailer_limit)
    : body_limit_(body_limit), trailer_limit_(trailer_limit) {}

std::size_t ChunkedBody::feed(std::string_view input) {
  std::size_t used = 0;
  while (used < input.size() && status_ == Status::NeedMore) {
    if (state_ == State::Data) {
      const std::size_t take = std::min(data_left_, input.size() - used);
      body_.append(input.substr(used, take));
      used += take;
      data_left_ -= take;
      if (data_left_ == 0) state_ = State::DataEnd;
      continue;
    }
    const char c = input[used++];
    if (line_has_cr_) {
      line_has_cr_ = false;
      if (c != '\n') {
        status_ = Status::Malformed;
        break;
      }
      bool ok = true;
      if (state_ == State::SizeLine) {
        ok = end_of_size_line();
      } else if (state_ == State::DataEnd) {
        // The data must be followed by the line's end and nothing else.
        ok = line_.empty();
        state_ = State::SizeLine;
      } else {
        ok = end_of_trailer_line();
      }
      line_.clear();
      if (!ok && status_ == Status::NeedMore) status_ = Status::Malformed;
      continue;
    }
    if (c == '\r') {
      line_has_cr_ = true;
      continue;
    }
    // A bare LF is where a lenient reader would see a line end and a strict
    // one would not: refused, so that no two readers can see different bodies.
    const std::size_t limit = state_ == State::TrailerLine ? trailer_limit_ : kMaxSizeLine;
    if (c == '\n' || !is_line_char(c) || line_.size() >= limit ||
        (state_ == State::TrailerLine && ++trailer_bytes_ > trailer_limit_)) {
      status_ = Status::Malformed;
      break;
    }
    line_ += c;
  }
  return used;
}

bool ChunkedBody::end_of_size_line() {
  std::size_t digits = 0;
  std::size_t size = 0;
  while (digits < line_.size() && hex_value(line_[digits]) >= 0) {
    size = size * 16 + static_cast<std::size_t>(hex_value(line_[digits]));
    ++digits;
    // Checked at every digit, so the size cannot overflow on its way up.
    if (size > body_limit_ - body_.size()) {
      status_ = Status::TooLarge;
      return false;
    }
  }
  if (digits == 0) return false;
  std::string_view rest = std::string_view(line_).substr(digits);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (!rest.empty() && rest.front() != ';') return false;
  if (size == 0) {
    state_ = State::TrailerLine;
  } else {
    data_left_ = size;
    state_ = State::Data;
  }
  return true;
}

bool ChunkedBody::end_of_trailer_line() {
  if (line_.empty()) {
    status_ = Status::Done;
    return true;
  }
  auto colon = line_.find(':');
  if (colon == 0 || colon == std::string::npos) return false;
  return std::all_of(line_.begin(), line_.begin() + static_cast<std::ptrdiff_t>(colon),
                     is_token_char);
}

}  // namespace ovex::db
