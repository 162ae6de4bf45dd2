#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/result.h"
#include "oxmip/channel.h"
#include "oxmip/encryption.h"
#include "oxmip/endpoint.h"
#include "oxmip/frame.h"
#include "oxmip/packet.h"
#include "oxmip/session.h"

namespace ovex::oxmip {

inline constexpr std::chrono::seconds HEARTBEAT_PERIOD{30};
// A TCP connection that has sent nothing since its last whole record is
// closed after this long.
inline constexpr std::chrono::minutes TCP_IDLE_TIMEOUT{5};
// A new connection must bring its first whole record within this time, and a
// record that has begun must be finished within it, so that a stranger cannot
// hold a descriptor by sending nothing, or half a record.
inline constexpr std::chrono::seconds TCP_FRAME_TIMEOUT{10};
// Connections held from one IP address; a newcomer past it closes the oldest
// connection of its address.
inline constexpr std::size_t MAX_TCP_PER_ADDRESS = 8;
// Connections held in all; a newcomer past it closes the oldest connection of
// the address that holds most. Where the process may open few descriptors the
// bound is an eighth of its soft limit (RLIMIT_NOFILE), so that most stay in
// reserve for the program's own files.
inline constexpr std::size_t MAX_TCP_CONNECTIONS = 128;
// The kernel's receive buffer asked for the UDP socket (the system may give less).
inline constexpr int UDP_RECEIVE_BUFFER = 4 << 20;
// Datagrams being handled at once. Past it the receive loop handles the next
// one itself and reads no more until it is done, so a flood waits in the
// kernel's buffer (which drops what does not fit) instead of this process's memory.
inline constexpr int MAX_DATAGRAM_HANDLERS = 256;

// A Data packet given up after DELIVERY_TIMEOUT without an acknowledgement,
// or because its session ended first.
struct GivenUpData {
  Uuid session_id;
  Endpoint address;
  std::uint8_t channel_id = 0;
  std::uint64_t message_id = 0;
};

struct TransportOptions {
  // False for owners that never read what peers send: every Data packet is
  // dropped (and counted) instead of being held for a reader that never comes.
  bool keep_received_data = true;
  // For tests: a packet for which it answers true is not sent, as if lost on the way.
  std::function<bool(const OxmIPPacket&)> drop_outgoing;
  // Told of every message with a Data packet given up (once per message and
  // pass), on the transport's strand; it must not wait.
  std::function<void(const GivenUpData&)> on_given_up;
  // For tests: shorter waits than TCP_FRAME_TIMEOUT and TCP_IDLE_TIMEOUT.
  std::chrono::steady_clock::duration tcp_frame_timeout = TCP_FRAME_TIMEOUT;
  std::chrono::steady_clock::duration tcp_idle_timeout = TCP_IDLE_TIMEOUT;
};

// The bound on TCP connections held in all for a process whose soft limit on
// open files is `soft_file_limit` (none: no limit).
std::size_t tcp_connection_cap(std::optional<std::size_t> soft_file_limit);

// Moves frames between hosts: one UDP socket and one TCP listener on the same
// port. Every packet goes out as one UDP datagram; TCP records (a big-endian
// u16 length, then the frame) are accepted from any peer and handled like
// datagrams.
class Transport : public std::enable_shared_from_this<Transport> {
 public:
  enum class Via { Udp, Tcp };

  Transport(Endpoint local_address, std::shared_ptr<SessionManager> sessions,
            std::shared_ptr<const EncryptionStack> stack, std::shared_ptr<ChannelRegistry> channels,
            boost::asio::any_io_executor executor, TransportOptions options = {});
  ~Transport();

  // Binds both sockets; with port 0 both get the same ephemeral port.
  Result<void> start();
  // Closes both sockets and every connection and waits for every task to end,
  // so the port can be bound again.
  boost::asio::awaitable<void> stop();
  bool is_started() const;
  // The bound UDP address (the real port when 0 was asked for).
  Endpoint local_address() const;

  // Sends the Handshake of a session this host created, and again with
  // back-off while no answer comes; without one the session fails.
  boost::asio::awaitable<Result<void>> open_session(Uuid session_id, Endpoint peer);
  // Waits until the session has its keys; an error when its Handshake failed
  // or the session is unknown.
  boost::asio::awaitable<Result<void>> wait_established(Uuid session_id);
  // Handshake and HandshakeAck go out signed in the clear; every other packet is
  // sealed with its session's keys, waiting for them when the answer to the
  // Handshake has not come yet.
  boost::asio::awaitable<Result<void>> send_packet(OxmIPPacket packet, Endpoint destination);
  // Sends one Data packet reliably on a session: numbers it, waits while
  // the session's window is full, and keeps it to send again until the peer
  // acknowledges it or it is given up (on_given_up). An error only when the
  // session is gone or the first send failed.
  boost::asio::awaitable<Result<void>> send_data(OxmIPPacket packet);
  boost::asio::awaitable<Result<void>> handle_received_packet(Bytes bytes, Endpoint sender,
                                                              Via via = Via::Udp);

  boost::asio::awaitable<void> recv_udp_loop();
  boost::asio::awaitable<void> recv_tcp_loop();
  boost::asio::awaitable<void> heartbeat_loop();
  // Sends again what has waited past its time-out, gives up what waited past
  // DELIVERY_TIMEOUT; runs while Data waits for acknowledgements.
  boost::asio::awaitable<void> resend_loop();
  // One pass of it.
  boost::asio::awaitable<void> resend_due();
  // One pass of the heartbeat task.
  boost::asio::awaitable<void> send_heartbeats();
  // One Heartbeat on an established session whose peer answered from its
  // address, as a probe with an id of its own; the HeartbeatAck that gives
  // the id back measures the round trip (Session::record_received).
  boost::asio::awaitable<Result<void>> send_heartbeat(Uuid session_id);
  // The answer to a Heartbeat carrying `answering` as its id, sent to the
  // session's address.
  boost::asio::awaitable<Result<void>> send_heartbeat_ack_safe(Uuid session_id,
                                                               std::uint64_t answering = 0);

  // Runs a task that stop() waits for. Tasks that loop should sleep with
  // sleep_unless_stopped so that stop() can end them.
  void spawn(boost::asio::awaitable<void> task);
  boost::asio::awaitable<bool> sleep_unless_stopped(std::chrono::steady_clock::duration period);

  // Data packets dropped because no channel of theirs is read here, or the
  // channel or a budget had no room.
  std::uint64_t dropped_data() const { return dropped_data_.load(); }
  // Numbered Data packets not taken for want of room and left unacknowledged,
  // so that their sender sends them again later.
  std::uint64_t deferred_data() const { return deferred_data_.load(); }
  // Datagrams taken off the socket whose handling has not ended.
  int datagram_handlers() const { return datagram_handlers_.load(); }
  // TCP connections held now, and the bound on them in all.
  std::size_t tcp_connections() const;
  std::size_t tcp_connection_limit() const { return tcp_cap_; }

  const EncryptionStack& stack() const { return *stack_; }
  SessionManager& sessions() const { return *sessions_; }

 private:
  class TaskGuard;

  boost::asio::awaitable<void> close_all();
  boost::asio::awaitable<Result<void>> send_frame(Bytes frame, Endpoint destination);
  // Seals and sends without recording the packet on its session; a send the
  // socket refused (the transport still open) sets `refused_by_socket`.
  boost::asio::awaitable<Result<void>> transmit(const OxmIPPacket& packet, Endpoint destination,
                                                SharedSession session,
                                                bool* refused_by_socket = nullptr);
  boost::asio::awaitable<Result<void>> send_data_ack(const OxmIPPacket& data, Endpoint destination);
  void give_up(Uuid session_id, const Endpoint& address, const std::vector<OxmIPPacket>& packets);
  static boost::asio::awaitable<Result<void>> send_datagram(
      std::shared_ptr<boost::asio::ip::udp::socket> socket, Bytes frame, Endpoint destination);
  static boost::asio::awaitable<void> handle_datagram(std::shared_ptr<Transport> self, Bytes bytes,
                                                      Endpoint sender);
  static boost::asio::awaitable<void> serve_connection(
      std::shared_ptr<Transport> self, std::shared_ptr<boost::asio::ip::tcp::socket> connection);
  boost::asio::awaitable<Result<void>> handle_clear(Bytes bytes, Endpoint sender, Via via);
  boost::asio::awaitable<Result<void>> handle_sealed(Bytes bytes, Endpoint sender, Via via);
  boost::asio::awaitable<void> handle_tcp_connection(std::shared_ptr<boost::asio::ip::tcp::socket>);
  void spawn_handler(Bytes bytes, Endpoint sender);
  // Registers an accepted connection, closing what it pushes past a bound.
  void admit_connection(const std::shared_ptr<boost::asio::ip::tcp::socket>& connection,
                        const boost::asio::ip::address& from);
  OxmIPPacket handshake_packet(Uuid session_id, const KxPublicKey& kx_public) const;
  boost::asio::awaitable<void> resend_handshake(Uuid session_id, Endpoint peer);
  boost::asio::awaitable<void> fail_handshake(Uuid session_id, Endpoint peer);
  // What became of a received Data packet: whether to acknowledge it, and
  // why it was not taken.
  struct DataOutcome {
    bool acknowledge = false;
    bool dropped = false;
    // Not taken for want of room, and not acknowledged: it comes again.
    bool deferred = false;
    std::optional<std::string> error;
  };
  // Takes a Data packet into the session's reassembly and its channel, with
  // the session held.
  static DataOutcome take_data(Session& session, const OxmIPPacket& packet, Channel* channel,
                               const Clock& clock);
  // The channel a received Data packet goes to; none when nobody reads it here.
  boost::asio::awaitable<std::shared_ptr<Channel>> data_channel(Uuid session_id,
                                                                std::uint8_t channel_id);
  std::shared_ptr<boost::asio::ip::udp::socket> udp_socket() const;

  const Endpoint requested_address_;
  const std::shared_ptr<SessionManager> sessions_;
  const std::shared_ptr<const EncryptionStack> stack_;
  const std::shared_ptr<ChannelRegistry> channels_;
  const boost::asio::any_io_executor executor_;
  const TransportOptions options_;
  std::atomic<std::uint64_t> dropped_data_{0};
  std::atomic<std::uint64_t> deferred_data_{0};
  // Sockets, timers and the loops that use them live on this strand.
  boost::asio::strand<boost::asio::any_io_executor> strand_;

  std::mutex send_mutex_;
  mutable std::mutex mutex_;
  std::shared_ptr<boost::asio::ip::udp::socket> udp_;
  std::shared_ptr<boost::asio::ip::tcp::acceptor> tcp_;
  Endpoint bound_address_;
  struct HeldConnection {
    boost::asio::ip::address from;
    std::uint64_t order = 0;  // accepted earlier, smaller
  };
  std::map<std::shared_ptr<boost::asio::ip::tcp::socket>, HeldConnection> connections_;
  std::uint64_t accepted_ = 0;
  const std::size_t tcp_cap_;
  std::set<boost::asio::steady_timer*> timers_;
  // Sessions with Data that waits for acknowledgements, held here so that
  // what a session ended with is still given up and said.
  std::map<Uuid, SharedSession> sending_;
  bool stopping_ = false;
  std::atomic<int> active_tasks_{0};
  std::atomic<int> datagram_handlers_{0};
};

}  // namespace ovex::oxmip
