#pragma once

#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "loopback_socket.h"

namespace ovex::testing {

// An HTTP/2 client with prior knowledge on a plain blocking socket, driven by
// the test thread: it posts bodies on many streams at once without declaring
// their length, as fast as the server's flow-control windows allow.
class H2Client {
 public:
  struct Stream {
    int status = 0;
    std::string body;
    bool closed = false;
    std::size_t sent = 0;
  };

  // With `take_nothing` the client opens no window at all: the server may
  // send heads but never a byte of an answer's body.
  explicit H2Client(std::uint16_t port, bool take_nothing = false) {
    fd_ = connect_loopback(port);
    connected_ = fd_ >= 0;
    alive_ = connected_;
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_close);
    nghttp2_session_client_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    const nghttp2_settings_entry closed_window{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, &closed_window, take_nothing ? 1 : 0);
  }
  ~H2Client() {
    nghttp2_session_del(session_);
    if (fd_ >= 0) ::close(fd_);
  }
  H2Client(const H2Client&) = delete;
  H2Client& operator=(const H2Client&) = delete;

  bool connected() const { return connected_; }

  // A POST of `size` bytes to `path`; the body comes from a source that the
  // client reads as the windows open.
  std::int32_t post(const std::string& path, std::size_t size) {
    const std::string authority = "127.0.0.1";
    nghttp2_nv headers[] = {field(":method", "POST"), field(":scheme", "http"),
                            field(":authority", authority), field(":path", path)};
    nghttp2_data_provider provider{};
    provider.source.ptr = nullptr;
    provider.read_callback = &read_body;
    std::int32_t id = nghttp2_submit_request(session_, nullptr, headers, 4, &provider, this);
    sizes_[id] = size;
    streams_[id];
    return id;
  }

  // A GET of `path`, without a body.
  std::int32_t get(const std::string& path) {
    const std::string authority = "127.0.0.1";
    nghttp2_nv headers[] = {field(":method", "GET"), field(":scheme", "http"),
                            field(":authority", authority), field(":path", path)};
    std::int32_t id = nghttp2_submit_request(session_, nullptr, headers, 4, nullptr, this);
    streams_[id];
    return id;
  }

  // Sends and reads until `done` holds, the connection ends or the time is up.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline || !alive_) return false;
      pump();
    }
    return true;
  }

  // Sends what the windows allow, then reads what arrives within a moment.
  void pump() {
    {
      while (nghttp2_session_want_write(session_)) {
        const std::uint8_t* data = nullptr;
        auto n = nghttp2_session_mem_send(session_, &data);
        if (n <= 0) break;
        if (::send(fd_, data, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) alive_ = false;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        std::uint8_t buffer[65536];
        auto n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0 || nghttp2_session_mem_recv(session_, buffer, static_cast<std::size_t>(n)) < 0)
          alive_ = false;
      }
    }
  }

  const std::map<std::int32_t, Stream>& streams() const { return streams_; }
  // What the server still lets this connection send before it consumes more.
  std::int32_t send_window() const { return nghttp2_session_get_remote_window_size(session_); }

 private:
  // A view, so that a literal value points at the literal itself: a temporary
  // string made for it would be gone before the request is sent.
  static nghttp2_nv field(const char* name, std::string_view value) {
    return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name)),
            reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), std::strlen(name),
            value.size(), NGHTTP2_NV_FLAG_NONE};
  }

  static H2Client* self(void* user_data) { return static_cast<H2Client*>(user_data); }

  static ssize_t read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buffer,
                           std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                           void* user_data) {
    auto* client = self(user_data);
    Stream& stream = client->streams_[id];
    const std::size_t n = std::min(length, client->sizes_[id] - stream.sent);
    std::memset(buffer, 'h', n);
    stream.sent += n;
    if (stream.sent == client->sizes_[id]) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                       std::uint8_t, void* user_data) {
    if (std::string_view(reinterpret_cast<const char*>(name), name_length) == ":status")
      self(user_data)->streams_[frame->hd.stream_id].status =
          std::stoi(std::string(reinterpret_cast<const char*>(value), value_length));
    return 0;
  }

  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                     std::size_t length, void* user_data) {
    self(user_data)->streams_[id].body.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }

  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user_data) {
    self(user_data)->streams_[id].closed = true;
    return 0;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool alive_ = true;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::size_t> sizes_;
  std::map<std::int32_t, Stream> streams_;
};

}  // namespace ovex::testing
