/*
 * Opens and closes the ZVPN session and keeps what the page and the proxy read about it. connect
 * picks a node, makes the handshake, stores session and node, turns the state Connected and starts
 * a background heartbeat. The heartbeat shares the state and generation cells and ends by itself
 * when the state changes or a newer connect succeeds. Each value has its own lock; connect alone
 * nests them, taking the generation lock first. Relayed bytes are counted in atomics beside the
 * statistics and added when those are read.
 */
#include "privacy/zvpn/zvpn_manager.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>

#include <chrono>

#include <fmt/format.h>

#include "core/log.h"
#include "core/runtime.h"

namespace ovex::privacy {

namespace {

// Heartbeat answers are dropped unread; a small bound keeps a misbehaving
// service from making us buffer anything large.
constexpr std::size_t kHeartbeatReplyLimit = 64 * 1024;
// Far beyond any real session id or token.
constexpr std::size_t kSessionTextLimit = 4096;

std::string handshake_status_text(long status) {
  std::string reason = canonical_reason(status);
  // The range is checked before the cast to Beast's enum. A number that neither table knows still
  // gets a text, such as "799 <unknown status code>".
  if (reason.empty() && status >= 0 && status <= 999) {
    auto beast_reason =
        boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    if (beast_reason != "<unknown-status>") reason = std::string(beast_reason);
  }
  if (reason.empty()) reason = "<unknown status code>";
  return std::to_string(status) + " " + reason;
}

// One client serves every handshake, heartbeat and proxied request, and keeps
// its connections to the service open between them.
HttpClientSettings with_connection_reuse(HttpClientSettings settings) {
  // Set whatever the caller asked for. The parameter is a copy, so the manager's own settings keep
  // their value.
  settings.reuse_connections = true;
  return settings;
}

// The pointer leads into `document` and is valid only while that lives unchanged. Null stands for
// a missing key, a value that is not a string and a document that is no object.
const std::string* string_member(const Json& document, const char* key) {
  if (!document.is_object()) return nullptr;
  auto it = document.find(key);
  if (it == document.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// What a handshake answered: the session or the failure message. A failure
// message becomes the state that every poll of the page reads, so what the
// service wrote into it is kept only as an excerpt.
Result<ZvpnSession> read_handshake_reply(const Result<HttpResponse>& reply,
                                         const std::string& endpoint) {
  if (!reply) return fail("Failed to send handshake: " + reply.error());
  if (!reply->success())
    return fail("Handshake failed with status: " + handshake_status_text(reply->status));
  // Tested before parsing, so an oversized reply gets this message and not one about broken JSON.
  if (reply->body_too_large) return fail("Handshake reply exceeds the size limit");
  // A key given twice would let the last one win ({"success":false,
  // "success":true} would open a session), so the reply is refused instead.
  auto document = parse_json(reply->body, JsonLimits{.refuse_duplicate_keys = true});
  if (!document) return fail(server_text_excerpt(document.error()));
  bool success = false;
  if (document->is_object()) {
    auto it = document->find("success");
    // Only the JSON value true counts; 1 or "true" is a failed handshake.
    success = it != document->end() && it->is_boolean() && it->get<bool>();
  }
  if (!success) {
    // The service's own message is used when it is a string; any other type falls back to the
    // general text.
    if (const auto* error = string_member(*document, "error"))
      return fail(server_text_excerpt(*error));
    return fail("Unknown handshake error");
  }
  const auto* session_id = string_member(*document, "session_id");
  if (!session_id) return fail("Missing session_id");
  const auto* session_token = string_member(*document, "session_token");
  if (!session_token) return fail("Missing session_token");
  // Both go out again with every heartbeat and relayed request.
  if (session_id->size() > kSessionTextLimit)
    return fail(fmt::format("Invalid session_id: longer than {} bytes", kSessionTextLimit));
  if (session_token->size() > kSessionTextLimit)
    return fail(fmt::format("Invalid session_token: longer than {} bytes", kSessionTextLimit));
  // Copies both texts, since the pointers lead into the document that ends with this function.
  return ZvpnSession{*session_id, *session_token, endpoint};
}

// The request holds copies of the session's texts and the task shares only the
// cells it needs, so it keeps no manager alive. It also stops once a newer connect has succeeded:
// the service expects one heartbeat per connection.
boost::asio::awaitable<void> run_heartbeat(ZvpnManager::Cell<ZvpnState> state,
                                           ZvpnManager::Cell<std::uint64_t> generation,
                                           std::uint64_t my_generation,
                                           std::shared_ptr<const HttpClient> client,
                                           HttpRequest request,
                                           std::chrono::milliseconds interval) {
  // This is the executor the task was spawned on, so the timer does not depend on whoever called
  // connect.
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor);
  for (;;) {
    {
      auto current = co_await state->read();
      // Ends the task after a disconnect or a failed reconnect. The task may be spawned only once
      // the state is Connected, or it would end right here.
      if (!current->is(ZvpnState::Kind::Connected)) co_return;
    }
    {
      // connect holds the write lock on this cell until it returns, so a new task waits here until
      // its connection is fully recorded.
      auto latest = co_await generation->read();
      if (*latest != my_generation) co_return;
    }
    // The wait comes before the request, so the first heartbeat goes out one interval after
    // connecting.
    timer.expires_after(interval);
    co_await timer.async_wait(boost::asio::use_awaitable);
    {
      // Asked again because another connect may have succeeded during the wait, and its own task
      // now sends the heartbeats.
      auto latest = co_await generation->read();
      if (*latest != my_generation) co_return;
    }
    // The request is passed as a copy, as the next round needs it again.
    auto reply = co_await client->send(request);
    // Only a failed transfer ends the task, and it leaves the state alone. An answer with an error
    // status counts as a heartbeat that arrived.
    if (!reply) {
      log::error(kZvpnLogTarget, "[ZVPN] Heartbeat failed: {}", reply.error());
      co_return;
    }
  }
}

}  // namespace

// client_ is built from settings_.http, so settings_ must stay declared ahead of it. The
// generation starts at 0, a number no heartbeat carries.
ZvpnManager::ZvpnManager(ZvpnSettings settings)
    : settings_(std::move(settings)),
      state_(std::make_shared<AsyncRwLock<ZvpnState>>(ZvpnState::disconnected())),
      config_(std::make_shared<AsyncRwLock<ZvpnConfig>>()),
      stats_(std::make_shared<AsyncRwLock<ZvpnStats>>()),
      nodes_(std::make_shared<AsyncRwLock<std::vector<ZvpnNode>>>(builtin_zvpn_nodes())),
      current_node_(std::make_shared<AsyncRwLock<std::optional<ZvpnNode>>>()),
      session_(std::make_shared<AsyncRwLock<std::optional<ZvpnSession>>>()),
      client_(std::make_shared<const HttpClient>(with_connection_reuse(settings_.http))),
      workers_(std::make_shared<WorkerPool>(blocking_worker_limits())),
      generation_(std::make_shared<AsyncRwLock<std::uint64_t>>(0)) {}

// An executor given in the settings goes before the global runtime, which is not touched then.
boost::asio::any_io_executor ZvpnManager::background_executor() const {
  if (settings_.background) return *settings_.background;
  return Runtime::global().executor();
}

// The timeout covers the connection attempt and the whole request alike. The reply limit is a
// default that a caller may lower afterwards, as connect does for heartbeats.
HttpRequest ZvpnManager::endpoint_post(std::string url, std::string body) const {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(body);
  request.timeout = settings_.request_timeout;
  request.connect_timeout = settings_.request_timeout;
  request.max_body_bytes = kEndpointReplyLimit;
  return request;
}

// Runs a blocking transfer on the worker pool and lets the awaiting coroutine go on with its
// result. The job holds the client by shared pointer, so a transfer under way does not depend on
// the manager.
boost::asio::awaitable<Result<HttpResponse, HttpTransferError>> ZvpnManager::send(
    HttpRequest request) const {
  using Outcome = Result<HttpResponse, HttpTransferError>;
  // Not a coroutine: the request moves straight into the job.
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(Outcome)>(
      [client = client_, workers = workers_](auto handler, HttpRequest request) {
        // Taken from the handler before the handler is moved into the job.
        auto executor = boost::asio::get_associated_executor(handler);
        // Never refused: these workers let any number of jobs wait.
        (void)workers->submit([client, executor, request = std::move(request),
                               handler = std::move(handler)]() mutable {
          // Blocks this worker thread until the transfer is over, which is why it must not run on
          // the coroutine's executor.
          auto result = client->perform_detailed(request);
          // The handler is posted back, so the coroutine resumes on its own executor and not on
          // the worker thread.
          boost::asio::post(executor,
                            [handler = std::move(handler), result = std::move(result)]() mutable {
                              std::move(handler)(std::move(result));
                            });
        });
      },
      boost::asio::use_awaitable, std::move(request));
}

// Returns success only after session, node, state and statistics are stored. An unknown node fails
// before anything changes; a failed handshake puts its message into the state and keeps the
// earlier session and node.
boost::asio::awaitable<Result<void>> ZvpnManager::connect(std::optional<std::string> node_id) {
  auto nodes = co_await nodes_->read();

  const ZvpnNode* chosen = nullptr;
  if (node_id) {
    // A node asked for by id is used or the call fails; there is no fallback to another one.
    for (const auto& node : *nodes)
      if (node.id == *node_id) {
        chosen = &node;
        break;
      }
  } else {
    // Picks the lowest known latency and skips nodes without one. The strict comparison keeps the
    // first of equals: of 40, none, 25 and 25 the third node wins. If no latency is known, nothing
    // is chosen.
    for (const auto& node : *nodes)
      if (node.latency_ms && (!chosen || *node.latency_ms < *chosen->latency_ms)) chosen = &node;
  }
  if (!chosen) co_return fail("No ZVPN node available");
  // `chosen` points into the guarded list; everything below works on this copy.
  const ZvpnNode node = *chosen;

  {
    // Published before the network wait, so the page can show it and toggle answers that ZVPN is
    // busy.
    auto state = co_await state_->write();
    *state = ZvpnState::connecting();
  }
  log::info(kZvpnLogTarget, "[ZVPN] Connecting to {} via orbital API...", node.name);

  // Read once and kept in the session, so heartbeats go to the same endpoint that made the
  // handshake.
  const std::string endpoint = orbital_endpoint();
  auto reply =
      co_await client_->send(endpoint_post(endpoint + "/handshake", handshake_body(node.id)));
  auto session = read_handshake_reply(reply, endpoint);

  // Held until the function returns. Two connects that overlap in their handshakes thus record
  // their outcomes one after the other, and their sessions, nodes and statistics do not mix.
  auto generation = co_await generation_->write();
  if (!session) {
    {
      auto state = co_await state_->write();
      *state = ZvpnState::failed(session.error());
    }
    co_return fail(session.error());
  }

  // Counts successful connects only. After the first the value is 1; a second makes it 2, and the
  // heartbeat that carries 1 stops at its next check.
  const std::uint64_t my_generation = ++*generation;
  {
    // Session and node are stored before the state turns Connected, so whoever sees that state
    // finds them in place.
    auto stored = co_await session_->write();
    *stored = *session;
  }
  {
    auto current = co_await current_node_->write();
    *current = node;
  }
  {
    auto state = co_await state_->write();
    *state = ZvpnState::connected();
  }
  HttpRequest heartbeat = endpoint_post(session->endpoint + "/heartbeat", heartbeat_body(*session));
  heartbeat.max_body_bytes = kHeartbeatReplyLimit;
  // Detached, so nobody waits for the task; it ends through its own checks. It gets the cells and
  // the client but not the manager.
  boost::asio::co_spawn(background_executor(),
                        run_heartbeat(state_, generation_, my_generation, client_,
                                      std::move(heartbeat), settings_.heartbeat_interval),
                        boost::asio::detached);
  {
    auto stats = co_await stats_->write();
    stats->connected_since = unix_seconds_now();
    stats->current_node = node.id;
    // A node asked for by id may have no known latency, which is shown as 0.
    stats->latency_ms = node.latency_ms.value_or(0);
  }
  log::info(kZvpnLogTarget, "[ZVPN] ✅ Connected to {}", node.name);
  co_return Result<void>{};
}

// Works from any state and sends nothing to the service. The heartbeat is not cancelled but finds
// the changed state on its next round.
boost::asio::awaitable<void> ZvpnManager::disconnect() {
  log::info(kZvpnLogTarget, "[ZVPN] Disconnecting...");
  {
    auto state = co_await state_->write();
    *state = ZvpnState::disconnected();
  }
  {
    auto current = co_await current_node_->write();
    current->reset();
  }
  {
    auto stats = co_await stats_->write();
    stats->connected_since.reset();
    stats->current_node.reset();
  }
  log::info(kZvpnLogTarget, "[ZVPN] Disconnected");
}

// The state is copied first, so its lock is free when connect or disconnect needs to write it. The
// result tells whether ZVPN is connected afterwards.
boost::asio::awaitable<Result<bool>> ZvpnManager::toggle() {
  const ZvpnState state = co_await get_state();
  switch (state.kind) {
    case ZvpnState::Kind::Connected:
      co_await disconnect();
      co_return false;
    case ZvpnState::Kind::Connecting:
    case ZvpnState::Kind::Reconnecting:
      co_return fail("ZVPN is busy");
    case ZvpnState::Kind::Disconnected:
    case ZvpnState::Kind::Error: {
      auto connected = co_await connect(std::nullopt);
      if (!connected) co_return fail(connected.error());
      co_return true;
    }
  }
  // Only a kind outside the cases above comes here.
  co_return fail("ZVPN is busy");
}

boost::asio::awaitable<ZvpnState> ZvpnManager::get_state() const {
  auto state = co_await state_->read();
  co_return *state;
}

boost::asio::awaitable<ZvpnStats> ZvpnManager::get_stats() const {
  ZvpnStats copy;
  {
    auto stats = co_await stats_->read();
    copy = *stats;
  }
  // The totals are added to the copy and not to the stored record, or each call would add them
  // again. With nothing stored and 500 bytes relayed, every call reports 500.
  copy.bytes_sent += relayed_sent_.load(std::memory_order_relaxed);
  copy.bytes_received += relayed_received_.load(std::memory_order_relaxed);
  co_return copy;
}

// May be called from several threads without a lock. Relaxed order is enough because each total
// stands alone and nothing else is published through it. connect and disconnect do not reset them.
void ZvpnManager::count_relayed(std::uint64_t sent, std::uint64_t received) const {
  relayed_sent_.fetch_add(sent, std::memory_order_relaxed);
  relayed_received_.fetch_add(received, std::memory_order_relaxed);
}

boost::asio::awaitable<std::vector<ZvpnNode>> ZvpnManager::get_nodes() const {
  // The list is copied under the lock, so the caller can keep it for as long as it likes.
  auto nodes = co_await nodes_->read();
  co_return *nodes;
}

boost::asio::awaitable<ZvpnConfig> ZvpnManager::get_config() const {
  auto config = co_await config_->read();
  co_return *config;
}

boost::asio::awaitable<void> ZvpnManager::update_config(ZvpnConfig config) {
  auto stored = co_await config_->write();
  *stored = std::move(config);
}

// Gives the proxy address only while Connected; Connecting, Reconnecting and Error yield nothing,
// like Disconnected.
boost::asio::awaitable<std::optional<std::string>> ZvpnManager::get_proxy_config() const {
  auto state = co_await state_->read();
  if (state->is(ZvpnState::Kind::Connected)) co_return std::string(kZvpnProxyAddress);
  co_return std::nullopt;
}

// The same answer for callers that are no coroutine. It blocks the calling thread until the
// state's lock is free.
std::optional<std::string> ZvpnManager::get_proxy_config_blocking() const {
  auto state = state_->blocking_read();
  if (state->is(ZvpnState::Kind::Connected)) return std::string(kZvpnProxyAddress);
  return std::nullopt;
}

}  // namespace ovex::privacy
