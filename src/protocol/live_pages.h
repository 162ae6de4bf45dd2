#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "plinkor/app_state.h"

namespace ovex::protocol {

// Pages with live numbers of the community services. Every number has a
// fallback, so an empty slot still gives a page.

// Builders from values already read.
std::string generate_system_status_page(std::uint64_t peers, std::uint64_t pending,
                                        std::uint64_t completed, std::uint64_t failed,
                                        std::uint64_t total);
std::string generate_system_mesh_page(const std::vector<std::string>& peer_addresses);
// The connected peers, counted: 0 while none is connected, never a made-up
// figure.
std::string node_count_text(std::uint64_t peers);
std::string generate_lattice_welcome(std::uint64_t peers);
std::string generate_lattice_network(std::uint64_t peers, std::optional<std::uint32_t> mean_rtt_ms);
std::string generate_lattice_computing(std::uint64_t peers);
// The fragment: the stats grid, the "Genome Initialized" notice when the engine
// knows no profile, or the default when it was never asked.
std::string neural_stats_fragment(bool engine_asked,
                                  const std::optional<plinkor::NeuralStats>& stats);
std::string generate_neural_welcome(const std::string& fragment);
std::string generate_marsh_wallet(std::int32_t balance);

// Mean of the readable "RTT: <n>ms" values of the statistics texts; none when
// no text holds a measured round trip.
std::optional<std::uint32_t> mean_rtt_ms(const std::vector<std::string>& stats_texts);

using SharedAppState = std::shared_ptr<plinkor::AppState>;

boost::asio::awaitable<Result<std::string>> handle_system_protocol(std::string path,
                                                                   SharedAppState state);
boost::asio::awaitable<std::string> handle_lattice_protocol(std::string path, SharedAppState state);
boost::asio::awaitable<Result<std::string>> handle_synaptra_protocol(std::string path,
                                                                     SharedAppState state);
boost::asio::awaitable<Result<std::string>> handle_dunmarsh_protocol(std::string path,
                                                                     SharedAppState state);

}  // namespace ovex::protocol
