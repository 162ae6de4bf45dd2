#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "support/eventually.h"

namespace ovex::db::testing {

// A fresh directory under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ovex-db-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The card collection as the front end defines it: required numbers, a unique
// key, a select, JSON and booleans.
inline Json cards_definition() {
  return Json::parse(R"J({
    "name": "canvas_cards", "type": "base",
    "fields": [
      {"name": "card_id", "type": "text", "required": true},
      {"name": "url", "type": "text", "required": true},
      {"name": "title", "type": "text"},
      {"name": "position_x", "type": "number", "required": true},
      {"name": "position_y", "type": "number", "required": true},
      {"name": "z_index", "type": "number", "required": true},
      {"name": "is_pinned", "type": "bool"},
      {"name": "state", "type": "select", "values": ["thumbnail", "focused", "fullscreen"]},
      {"name": "opened_at", "type": "date"},
      {"name": "metadata", "type": "json"}
    ],
    "indexes": [
      "CREATE UNIQUE INDEX idx_cards_card_id ON canvas_cards (card_id)",
      "CREATE INDEX idx_cards_z_index ON canvas_cards (z_index)"
    ],
    "listRule": "", "viewRule": "", "createRule": "", "updateRule": "", "deleteRule": ""
  })J");
}

inline Json card(std::string card_id, double x = 0) {
  return Json{{"card_id", std::move(card_id)},
              {"url", "https://example.org/"},
              {"position_x", x},
              {"position_y", 0},
              {"z_index", 1}};
}

// A bare client on a socket of its own, for what no HTTP library sends:
// repeated fields, oversized heads, heads and bodies that never end. Every
// wait has a deadline.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    ended_ = fd_ < 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False when the bytes could not all be sent.
  bool send(std::string_view bytes) {
    while (!bytes.empty() && fd_ >= 0) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return bytes.empty();
  }

  // The status of the next answer, once its head and the body it declares
  // have arrived; nothing when the connection ends or the deadline passes
  // first. The answer itself is kept in `answer()`.
  std::optional<int> status(std::chrono::steady_clock::duration deadline = ovex::test::kDeadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (true) {
      if (auto size = complete_answer()) {
        answer_ = received_.substr(0, *size);
        received_.erase(0, *size);
        return std::atoi(answer_.c_str() + answer_.find(' ') + 1);
      }
      if (ended_ || std::chrono::steady_clock::now() >= until) return std::nullopt;
      receive(until);
    }
  }
  const std::string& answer() const { return answer_; }

  // True once the server has closed the connection; false when it is still
  // open at the deadline. What arrives meanwhile is kept for `status`.
  bool closed_within(std::chrono::steady_clock::duration deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!ended_) {
      receive(until);
      if (std::chrono::steady_clock::now() >= until) break;
    }
    return ended_;
  }
  // Looks without waiting.
  bool closed() { return closed_within(std::chrono::steady_clock::duration::zero()); }

 private:
  // Waits for bytes until `until` at most; an end or a reset ends the connection.
  void receive(std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return;
    char buffer[16 * 1024];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      ended_ = true;
      return;
    }
    received_.append(buffer, static_cast<std::size_t>(n));
  }

  // The length of a whole answer at the start of what arrived, if there is one.
  std::optional<std::size_t> complete_answer() const {
    auto head_end = received_.find("\r\n\r\n");
    if (head_end == std::string::npos) return std::nullopt;
    std::string head = received_.substr(0, head_end);
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t body = 0;
    if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
      body = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    std::size_t size = head_end + 4 + body;
    if (received_.size() < size) return std::nullopt;
    return size;
  }

  int fd_ = -1;
  bool ended_ = false;
  std::string received_;
  std::string answer_;
};

}  // namespace ovex::db::testing
