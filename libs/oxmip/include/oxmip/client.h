#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/result.h"
#include "core/uuid.h"
#include "oxmip/channel.h"
#include "oxmip/clock.h"
#include "oxmip/encryption.h"
#include "oxmip/endpoint.h"
#include "oxmip/session.h"
#include "oxmip/transport.h"

namespace ovex::oxmip {

inline constexpr std::size_t FRAGMENT_SIZE = PAYLOAD_CAPACITY;  // 368

// An error for a message longer than any receiver rebuilds (MAX_MESSAGE_SIZE),
// for senders to refuse before anything goes out.
Result<void> check_message_size(std::size_t size);

struct ClientOptions {
  // Where the client's tasks run; the process-wide runtime when empty.
  boost::asio::any_io_executor executor;
  std::shared_ptr<const Clock> clock = system_clock();
  // What the transport does with received Data, and a test hook (TransportOptions).
  TransportOptions transport;
  // The seed of the client's signing key, for an owner that keeps its
  // identity between runs; a fresh key when empty.
  std::optional<SecretBytes<32>> signing_seed;
};

// A session the client keeps channels for, as seen by its owner.
struct SessionSummary {
  Uuid session_id;
  Endpoint address;
  // True for sessions that connect() made; false for those a peer opened.
  bool local = false;
  std::vector<std::uint8_t> channels;
};

// One message taken from any channel of any session.
struct IncomingMessage {
  Uuid session_id;
  std::uint8_t channel_id = 0;
  Bytes bytes;
};

// The public face of OxmIP: bind a port, connect to peers, open channels and
// send byte messages over them; read what peers send on the channels of
// sessions either side opened.
class OxmIPClient : public std::enable_shared_from_this<OxmIPClient> {
 public:
  // Unbound; nothing can fail here.
  static std::shared_ptr<OxmIPClient> create(Endpoint local_address, ClientOptions options = {});
  ~OxmIPClient();

  // Binds UDP and TCP on the local address and starts the receive loops, the
  // heartbeat and session maintenance. A second start before stop() fails
  // with "Failed to get mutable transport".
  boost::asio::awaitable<Result<void>> start();
  // Ends every task, frees both ports, wakes waiting readers with none and
  // forgets all sessions; start() may run again afterwards.
  boost::asio::awaitable<void> stop();

  // Sends a signed Handshake (again with back-off while unanswered) and answers
  // the new session id without waiting for the answer; sends on the session
  // wait for it, and fail when none came in time.
  boost::asio::awaitable<Result<Uuid>> connect(Endpoint peer);
  // Waits for the answer to the session's Handshake.
  boost::asio::awaitable<Result<void>> wait_established(Uuid session_id);
  // Opens the channel here and answers its id at once; the peer is told by a
  // ChannelOpen, which waits in the background for the Handshake's answer.
  boost::asio::awaitable<Result<std::uint8_t>> open_channel(Uuid session_id);
  boost::asio::awaitable<Result<void>> send(Uuid session_id, std::uint8_t channel_id,
                                            Bytes message);
  // As send, answering the message's id: what TransportOptions::on_given_up
  // names should the message not be delivered.
  boost::asio::awaitable<Result<std::uint64_t>> send_message(Uuid session_id,
                                                             std::uint8_t channel_id,
                                                             Bytes message);
  // The channel's next message, waiting while there is none; none at once when
  // the session has no channels.
  boost::asio::awaitable<std::optional<Bytes>> recv(Uuid session_id, std::uint8_t channel_id);
  boost::asio::awaitable<std::optional<Bytes>> try_recv(Uuid session_id, std::uint8_t channel_id);
  // The first waiting message of any channel, without waiting.
  boost::asio::awaitable<std::optional<IncomingMessage>> try_recv_any();
  // A keepalive probe on a session this client opened: a Heartbeat, which
  // every OxmIP host answers with a HeartbeatAck. The answer refreshes the
  // session's last_received and measures its round-trip time and loss.
  boost::asio::awaitable<Result<void>> probe(Uuid session_id);
  // Sends Terminate when the session is known and drops its channels.
  boost::asio::awaitable<Result<void>> disconnect(Uuid session_id);

  // Every session with channels, local and peer-opened.
  boost::asio::awaitable<std::vector<SessionSummary>> sessions();

  std::shared_ptr<SessionManager> session_manager() const { return sessions_; }
  // The bound address once started (with the real port), else the one asked for.
  Endpoint local_address() const { return transport_->local_address(); }
  const VerifyingKey& verifying_key() const { return stack_->verifying_key(); }
  Transport& transport() const { return *transport_; }
  // Received bytes held for readers, over all sessions (at most CLIENT_HELD_LIMIT).
  std::size_t held_bytes() const { return sessions_->held_bytes()->held(); }

 private:
  OxmIPClient(Endpoint local_address, ClientOptions options);
  static boost::asio::awaitable<void> maintenance_loop(std::shared_ptr<SessionManager> sessions,
                                                       std::shared_ptr<ChannelRegistry> channels,
                                                       std::shared_ptr<Transport> transport);
  boost::asio::awaitable<std::optional<Endpoint>> session_address(Uuid session_id);
  static boost::asio::awaitable<void> send_when_established(std::shared_ptr<Transport> transport,
                                                            OxmIPPacket packet,
                                                            Endpoint destination);

  const Endpoint local_address_;
  const std::shared_ptr<const Clock> clock_;
  const std::shared_ptr<SessionManager> sessions_;
  const std::shared_ptr<const EncryptionStack> stack_;
  const std::shared_ptr<ChannelRegistry> channels_;
  const std::shared_ptr<Transport> transport_;
  std::mutex start_mutex_;
  bool started_ = false;
};

}  // namespace ovex::oxmip
