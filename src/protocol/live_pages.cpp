/*
 * Builds the pages whose content depends on the running application: system status, peers,
 * lattice, neural statistics and wallet. Each handler reduces the path to a key with route_key,
 * reads the figures from the shared AppState under its asynchronous read locks, and passes plain
 * values to a generate function, which fills the markers of an embedded template. The generators
 * touch no shared state, so they can be called with any figures. A part that is not present, such
 * as the node, engine, identity or database, is not an error: the page then shows zeros or a
 * placeholder text. Unknown paths fail, except in the lattice, which has its own 404 page.
 */
#include "protocol/live_pages.h"

#include <fmt/format.h>

#include <charconv>
#include <initializer_list>

#include "protocol/embedded_pages.h"
#include "protocol/request_parts.h"
#include "protocol/static_pages.h"

namespace ovex::protocol {

namespace {

// Puts each value in place of its marker; the values are already HTML.
std::string fill(std::string_view page,
                 std::initializer_list<std::pair<std::string_view, std::string>> values) {
  // Values are inserted unescaped, so text from outside must go through escape_html before it gets
  // here.
  std::string out(page);
  for (const auto& [marker, value] : values) {
    // The search resumes behind the inserted value, so a value that contains its own marker cannot
    // make the loop endless.
    for (auto at = out.find(marker); at != std::string::npos;
         at = out.find(marker, at + value.size())) {
      out.replace(at, marker.size(), value);
    }
  }
  return out;
}

std::uint64_t count_of(const std::vector<std::pair<std::string, std::uint64_t>>& counts,
                       std::string_view key) {
  for (const auto& [name, value] : counts) {
    if (name == key) return value;
  }
  // A missing key counts as 0, which also covers the empty list left when no sync engine is
  // present.
  return 0;
}

// The read guard is held until the answer is in, so the node cannot be replaced while it is being
// asked. The state comes by reference; the handlers await this directly while holding their shared
// pointer to it.
boost::asio::awaitable<std::uint64_t> peer_count(const plinkor::AppState& state) {
  auto node = co_await state.p2p_node.read();
  if (!*node) co_return 0;
  co_return co_await (*node)->connected_peer_count();
}

}  // namespace

// All five numbers have the same type, so a swapped pair would compile. The order is peers,
// pending, completed, failed, total, which differs from the order of the markers below.
std::string generate_system_status_page(std::uint64_t peers, std::uint64_t pending,
                                        std::uint64_t completed, std::uint64_t failed,
                                        std::uint64_t total) {
  return fill(embedded::system_status, {{"{{PEERS}}", std::to_string(peers)},
                                        {"{{COMPLETED}}", std::to_string(completed)},
                                        {"{{TOTAL}}", std::to_string(total)},
                                        {"{{PENDING}}", std::to_string(pending)},
                                        {"{{FAILED}}", std::to_string(failed)},
                                        {"{{FAILED_COLOR}}", failed == 0 ? "#00ff88" : "#ff4444"}});
}

std::string generate_system_mesh_page(const std::vector<std::string>& peer_addresses) {
  std::string rows;
  if (peer_addresses.empty()) {
    rows =
        "<tr><td colspan='3' style='text-align:center; padding: 20px; opacity: 0.5;'>No peers "
        "discovered yet...</td></tr>";
  }
  for (std::size_t i = 0; i < peer_addresses.size(); ++i) {
    // Rows are numbered from 1. The address is escaped because fill puts the rows into the page as
    // they are.
    rows += "<tr><td>#" + std::to_string(i + 1) + "</td><td>" + escape_html(peer_addresses[i]) +
            "</td><td style='color: #00ff88;'>CONNECTED</td></tr>";
  }
  return fill(embedded::system_mesh, {{"{{ROWS}}", rows}});
}

std::string node_count_text(std::uint64_t peers) {
  return std::to_string(peers);
}

std::string generate_lattice_welcome(std::uint64_t peers) {
  return fill(embedded::lattice_welcome, {{"{{NODES}}", node_count_text(peers)}});
}

std::string generate_lattice_network(std::uint64_t peers, std::optional<std::uint32_t> mean_rtt) {
  // Syncing is claimed only while peers answer, and a round trip only when
  // one was measured.
  return fill(embedded::lattice_network,
              {{"{{NODES}}", node_count_text(peers)},
               {"{{SYNC_STATE}}", peers > 0 ? "● SYNCING" : "● NO PEERS CONNECTED"},
               {"{{RTT}}", mean_rtt ? std::to_string(*mean_rtt) + "ms" : "--"}});
}

std::string generate_lattice_computing(std::uint64_t peers) {
  // Without peers there is nothing to count the qubits of.
  const std::string qubits = peers > 0 ? std::to_string(peers * 128) : "not measured";
  return fill(embedded::lattice_computing, {{"{{QUBITS}}", qubits}});
}

// Chooses between three texts. The flag is tested first, so without an engine the statistics are
// ignored; an engine that was asked but has none for the user gives the "Genome Initialized" text.
std::string neural_stats_fragment(bool engine_asked,
                                  const std::optional<plinkor::NeuralStats>& stats) {
  if (!engine_asked) {
    return "<p style=\"opacity: 0.5;\">No neural profile active. Start browsing to evolve your AI "
           "pattern.</p>";
  }
  if (!stats) {
    return "<p style=\"color: #4ade80;\">Genome Initialized. Waiting for first interaction "
           "training...</p>";
  }
  // Fitness is treated as a fraction and shown with two decimals: 0.875 becomes 87.50%.
  float fitness_percent = stats->fitness * 100.0f;
  return fmt::format(
      "<div class=\"stats\">"
      "<div><b>Total Neurons:</b> {}</div>"
      "<div><b>Total Synapses:</b> {}</div>"
      "<div><b>Learning Rate:</b> {:.4f}</div>"
      "<div><b>Generation:</b> {}</div>"
      "<div><b>Fitness:</b> {:.2f}%</div>"
      "</div>",
      stats->total_neurons, stats->total_synapses, static_cast<double>(stats->learning_rate),
      stats->generation, static_cast<double>(fitness_percent));
}

std::string generate_neural_welcome(const std::string& fragment) {
  return fill(embedded::neural_welcome, {{"{{STATS}}", fragment}});
}

std::string generate_marsh_wallet(std::int32_t balance) {
  // Integer division drops the remainder, so a balance of 57 would show a reputation of 5. The
  // wallet handler passes ten times the reputation, so 420 shows as 42 again.
  return fill(embedded::marsh_wallet, {{"{{BALANCE}}", std::to_string(balance)},
                                       {"{{REPUTATION}}", std::to_string(balance / 10)}});
}

// Takes the first "RTT: " figure of each text and returns the whole-number mean: 20 and 25 give
// 22. Texts without a usable figure are left out of the count too, so they do not pull the mean
// down; with none usable there is no value.
std::optional<std::uint32_t> mean_rtt_ms(const std::vector<std::string>& stats_texts) {
  std::uint32_t sum = 0;
  std::uint32_t count = 0;
  for (const auto& text : stats_texts) {
    auto at = text.find("RTT: ");
    if (at == std::string::npos) continue;
    std::string_view rest = std::string_view(text).substr(at + 5);
    auto end = rest.find("ms");
    // If "ms" is missing, the rest of the text is taken, and it then counts only if it consists of
    // digits to its end.
    std::string_view digits = rest.substr(0, end);
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') continue;
    std::uint32_t value = 0;
    auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The number must fill the whole piece and fit 32 bits. "1.5" stops at the point and is
    // skipped, and so is 5000000000.
    if (error != std::errc() || ptr != digits.data() + digits.size()) continue;
    sum += value;  // wraps, as an unsigned 32-bit sum does
    ++count;
  }
  if (count == 0) return std::nullopt;
  return sum / count;
}

boost::asio::awaitable<Result<std::string>> handle_system_protocol(std::string path,
                                                                   SharedAppState state) {
  // The path is a by-value parameter, so a key that points into it stays valid across the awaits
  // below.
  auto key = route_key(path);
  if (key == "status") {
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    {
      // The counts are copied out and the engine's guard ends with this block, before peer_count
      // takes the node's lock. The two locks are thus never held together here.
      auto engine = co_await state->sync_engine.read();
      if (*engine) counts = co_await (*engine)->get_sync_stats();
    }
    auto peers = co_await peer_count(*state);
    co_return generate_system_status_page(peers, count_of(counts, "pending"),
                                          count_of(counts, "completed"), count_of(counts, "failed"),
                                          count_of(counts, "total"));
  }
  if (key == "mesh") {
    std::vector<std::string> addresses;
    {
      // Addresses are turned into strings while the guard is held; the page is built after its
      // release.
      auto node = co_await state->p2p_node.read();
      if (*node) {
        for (const auto& peer : co_await (*node)->get_peers())
          addresses.push_back(peer.to_string());
      }
    }
    co_return generate_system_mesh_page(addresses);
  }
  co_return fail("System path not found: " + std::string(key));
}

boost::asio::awaitable<std::string> handle_lattice_protocol(std::string path,
                                                            SharedAppState state) {
  auto key = route_key(path);
  if (key.empty() || key == "home" || key == "welcome") {
    co_return generate_lattice_welcome(co_await peer_count(*state));
  }
  if (key == "network") {
    std::uint64_t peers = 0;
    std::vector<std::string> texts;
    {
      // One guard covers both questions, so the peer count and the round trips come from the same
      // node. Without a node the page gets 0 peers and no mean.
      auto node = co_await state->p2p_node.read();
      if (*node) {
        peers = co_await (*node)->connected_peer_count();
        for (auto& [peer, text] : co_await (*node)->get_stats()) texts.push_back(std::move(text));
      }
    }
    co_return generate_lattice_network(peers, mean_rtt_ms(texts));
  }
  if (key == "computing") co_return generate_lattice_computing(co_await peer_count(*state));
  if (key == "tunnel" || key == "tunnels") co_return generate_lattice_tunnels();
  if (key == "qkd" || key == "security") co_return generate_lattice_security();
  // The prefix is 8 characters long, so "connect/abc" passes "abc" on. A plain "connect" does not
  // match and gets the 404 page.
  if (key.starts_with("connect/")) co_return generate_lattice_connect(key.substr(8));
  co_return generate_lattice_404();
}

boost::asio::awaitable<Result<std::string>> handle_synaptra_protocol(std::string path,
                                                                     SharedAppState state) {
  auto key = route_key(path);
  if (key == "patterns") co_return generate_oxmir_patterns();
  if (!(key.empty() || key == "network" || key == "welcome")) {
    co_return fail("Synaptra path not found: " + std::string(key));
  }
  // This text stays in place when there is no identity or no engine.
  std::string fragment = neural_stats_fragment(false, std::nullopt);
  {
    // The guards nest in a fixed order: identity, engine slot, then the engine's own lock. The
    // slot's guard keeps the engine in place while it is read. Code that takes several of these
    // locks should keep the same order, since opposite orders can block each other.
    auto identity = co_await state->identity.read();
    if (*identity) {
      auto user_id = (*identity)->user_id();
      auto engine_slot = co_await state->neural_engine.read();
      if (*engine_slot) {
        auto engine = co_await (*engine_slot)->read();
        fragment = neural_stats_fragment(true, engine->get_stats(user_id));
      }
    }
  }
  co_return generate_neural_welcome(fragment);
}

boost::asio::awaitable<Result<std::string>> handle_dunmarsh_protocol(std::string path,
                                                                     SharedAppState state) {
  auto key = route_key(path);
  if (!(key.empty() || key == "wallet")) {
    co_return fail("Dunmarsh path not found: " + std::string(key));
  }
  // Stays 0 when the identity, the database or the user's record is absent, so the wallet page is
  // shown in those cases as well.
  std::int32_t balance = 0;
  {
    auto identity = co_await state->identity.read();
    if (*identity) {
      auto user_id = (*identity)->user_id();
      auto db = co_await state->db.read();
      if (*db) {
        if (auto user = co_await (*db)->get_user(user_id)) {
          // The product is formed in unsigned arithmetic because signed overflow would be
          // undefined, whereas this wraps. Ordinary values come back unchanged by the casts: a
          // reputation of 12 gives 120, and -3 gives -30.
          balance = static_cast<std::int32_t>(static_cast<std::uint32_t>(user->reputation) * 10u);
        }
      }
    }
  }
  co_return generate_marsh_wallet(balance);
}

}  // namespace ovex::protocol
