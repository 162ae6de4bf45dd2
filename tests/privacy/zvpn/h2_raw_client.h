#pragma once

#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loopback_socket.h"

namespace ovex::testing {

inline const std::string kH2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

inline std::string h2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                            std::string_view payload) {
  std::string frame;
  const auto length = static_cast<std::uint32_t>(payload.size());
  for (int shift : {16, 8, 0}) frame += static_cast<char>((length >> shift) & 0xff);
  frame += static_cast<char>(type);
  frame += static_cast<char>(flags);
  for (int shift : {24, 16, 8, 0}) frame += static_cast<char>((stream >> shift) & 0xff);
  frame += payload;
  return frame;
}

inline std::string h2_u32(std::uint32_t value) {
  std::string out;
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>((value >> shift) & 0xff);
  return out;
}

// One entry of a SETTINGS payload.
inline std::string h2_setting(std::uint16_t id, std::uint32_t value) {
  return std::string{static_cast<char>(id >> 8), static_cast<char>(id & 0xff)} + h2_u32(value);
}

// HPACK written by hand, so that a test can send what no encoder would: an
// integer with its prefix, a literal field with a new name (added to the
// decoder's table when `indexed`), and a reference to a table entry.
inline std::string hpack_integer(std::uint8_t flags, int prefix_bits, std::size_t value) {
  const std::size_t max = (std::size_t{1} << prefix_bits) - 1;
  std::string out;
  if (value < max) return std::string(1, static_cast<char>(flags | value));
  out += static_cast<char>(flags | max);
  for (value -= max; value >= 128; value >>= 7) out += static_cast<char>(0x80 | (value & 0x7f));
  out += static_cast<char>(value);
  return out;
}

inline std::string hpack_literal(std::string_view name, std::string_view value,
                                 bool indexed = false) {
  std::string out = indexed ? hpack_integer(0x40, 6, 0) : hpack_integer(0x00, 4, 0);
  out += hpack_integer(0, 7, name.size());
  out += name;
  out += hpack_integer(0, 7, value.size());
  out += value;
  return out;
}

inline std::string hpack_indexed(std::size_t index) {
  return hpack_integer(0x80, 7, index);
}

// The pseudo-header fields of a request, which come first in every block.
inline std::string hpack_request(std::string_view method, std::string_view path) {
  return hpack_literal(":method", method) + hpack_literal(":scheme", "http") +
         hpack_literal(":authority", "origin.test") + hpack_literal(":path", path);
}

// A raw HTTP/2 client on a blocking socket: the test writes the frames itself
// (queued, then sent in one write), and the client reads and decodes what the
// server sends back.
class RawH2Client {
 public:
  struct Stream {
    int status = 0;
    // Every field of the answer's head, :status included, in order.
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t data = 0;
    bool ended = false;
    bool reset_by_server = false;
    // The request is complete and was not reset: an answer is owed.
    bool awaited = false;
  };

  // Sends the preface and a SETTINGS frame with `settings` (entries of
  // h2_setting). See connect_loopback for `receive_buffer`.
  explicit RawH2Client(std::uint16_t port, std::string settings = {}, int receive_buffer = 0)
      : fd_(connect_loopback(port, receive_buffer)), closed_(fd_ < 0) {
    nghttp2_hd_inflate_new(&inflater_);
    queue(kH2Preface + h2_frame(4, 0, 0, settings));
    flush();
  }
  ~RawH2Client() {
    nghttp2_hd_inflate_del(inflater_);
    if (fd_ >= 0) ::close(fd_);
  }
  RawH2Client(const RawH2Client&) = delete;
  RawH2Client& operator=(const RawH2Client&) = delete;

  void queue(std::string_view frames) { out_ += frames; }
  void flush() {
    std::size_t at = 0;
    while (!closed_ && at < out_.size()) {
      auto n = ::send(fd_, out_.data() + at, out_.size() - at, MSG_NOSIGNAL);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      at += static_cast<std::size_t>(n);
    }
    out_.clear();
  }

  // Queues a request on a new stream: HEADERS (split into CONTINUATION frames
  // of at most 16 KiB) with `block` as its header block.
  std::uint32_t request(std::string_view block, bool end_stream = true) {
    const std::uint32_t id = next_stream_;
    next_stream_ += 2;
    constexpr std::size_t kFrame = 16 * 1024;
    std::size_t at = 0;
    do {
      const auto piece = block.substr(at, kFrame);
      at += piece.size();
      std::uint8_t flags = at >= block.size() ? 0x4 : 0;             // END_HEADERS
      if (piece.data() == block.data() && end_stream) flags |= 0x1;  // END_STREAM
      queue(h2_frame(piece.data() == block.data() ? 1 : 9, flags, id, piece));
    } while (at < block.size());
    streams_[id].awaited = end_stream;
    return id;
  }
  std::uint32_t get(std::string_view path) { return request(hpack_request("GET", path)); }
  void reset(std::uint32_t id) {
    queue(h2_frame(3, 0, id, h2_u32(NGHTTP2_CANCEL)));
    streams_[id].awaited = false;
  }

  // Reads what arrives within `wait` and decodes its frames.
  void pump(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    int timeout = static_cast<int>(wait.count());
    while (!closed_ && ::poll(&p, 1, timeout) > 0) {
      char buffer[65536];
      auto n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      in_.append(buffer, static_cast<std::size_t>(n));
      decode();
      timeout = 0;
    }
  }
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (closed_ || std::chrono::steady_clock::now() >= deadline) return done();
      pump(std::chrono::milliseconds(50));
    }
    return true;
  }

  const std::map<std::uint32_t, Stream>& streams() const { return streams_; }
  // Streams owed an answer that has not begun yet.
  std::size_t unanswered() const {
    std::size_t n = 0;
    for (const auto& [id, stream] : streams_) n += stream.awaited && stream.status == 0;
    return n;
  }
  bool closed() const { return closed_; }
  std::uint16_t port() const { return local_port(fd_); }
  bool got_settings() const { return got_settings_; }
  std::optional<std::uint32_t> goaway() const { return goaway_; }

 private:
  void decode() {
    while (in_.size() >= 9) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(in_.data());
      const std::size_t length = (bytes[0] << 16) | (bytes[1] << 8) | bytes[2];
      if (in_.size() < 9 + length) return;
      const std::uint8_t type = bytes[3], flags = bytes[4];
      const std::uint32_t id =
          ((bytes[5] & 0x7f) << 24) | (bytes[6] << 16) | (bytes[7] << 8) | bytes[8];
      const std::string payload = in_.substr(9, length);
      in_.erase(0, 9 + length);
      on_frame(type, flags, id, payload);
    }
  }

  void on_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t id,
                const std::string& payload) {
    switch (type) {
      case 0:  // DATA
        streams_[id].data += payload.size();
        if (flags & 0x1) streams_[id].ended = true;
        break;
      case 1:  // HEADERS
      case 9:  // CONTINUATION
        if (type == 1) {
          block_.clear();
          block_ends_stream_ = flags & 0x1;
        }
        block_ += payload;
        if (flags & 0x4) {
          read_status(id);
          if (block_ends_stream_) streams_[id].ended = true;
        }
        break;
      case 3:  // RST_STREAM
        streams_[id].reset_by_server = true;
        break;
      case 4:  // SETTINGS
        if (!(flags & 0x1)) {
          got_settings_ = true;
          const std::string ack = h2_frame(4, 0x1, 0, "");
          if (::send(fd_, ack.data(), ack.size(), MSG_NOSIGNAL) <= 0) closed_ = true;
        }
        break;
      case 7:  // GOAWAY
        if (payload.size() >= 8)
          goaway_ = (static_cast<std::uint8_t>(payload[4]) << 24) |
                    (static_cast<std::uint8_t>(payload[5]) << 16) |
                    (static_cast<std::uint8_t>(payload[6]) << 8) |
                    static_cast<std::uint8_t>(payload[7]);
        break;
      default:
        break;
    }
  }

  // Every block goes through the one decoder, whose table spans the connection.
  void read_status(std::uint32_t id) {
    auto* in = reinterpret_cast<std::uint8_t*>(block_.data());
    std::size_t left = block_.size();
    for (;;) {
      nghttp2_nv field;
      int flags = 0;
      auto n = nghttp2_hd_inflate_hd2(inflater_, &field, &flags, in, left, 1);
      if (n < 0) {
        closed_ = true;
        return;
      }
      in += n;
      left -= static_cast<std::size_t>(n);
      if (flags & NGHTTP2_HD_INFLATE_EMIT) {
        std::string name(reinterpret_cast<const char*>(field.name), field.namelen);
        std::string value(reinterpret_cast<const char*>(field.value), field.valuelen);
        if (name == ":status") streams_[id].status = std::stoi(value);
        streams_[id].fields.emplace_back(std::move(name), std::move(value));
      }
      if (flags & NGHTTP2_HD_INFLATE_FINAL) {
        nghttp2_hd_inflate_end_headers(inflater_);
        return;
      }
      if (n == 0 && left == 0) return;
    }
  }

  int fd_ = -1;
  bool closed_ = false;
  bool got_settings_ = false;
  std::optional<std::uint32_t> goaway_;
  nghttp2_hd_inflater* inflater_ = nullptr;
  std::uint32_t next_stream_ = 1;
  std::string out_, in_, block_;
  bool block_ends_stream_ = false;
  std::map<std::uint32_t, Stream> streams_;
};

}  // namespace ovex::testing
