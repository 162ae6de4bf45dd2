// Time for 1,000 posts to go from one copy's node to the other copy's store,
// over loopback as it is and over a link that loses 5 % of the Data packets
// one way and 5 % of the acknowledgements the other (goal: the lossy link
// within 1.5x of the whole one). Both copies are real nodes with their sync
// engines; only the loss is made up, by the transport's own test hook.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "../support/ratio_reporter.h"
#include "core/runtime.h"
#include "plinkor/db.h"
#include "plinkor/local_identity.h"
#include "plinkor/p2p/oxmip_integration.h"
#include "plinkor/p2p/sync_engine.h"

namespace {

using namespace ovex;
using namespace ovex::plinkor;
using namespace std::chrono_literals;

constexpr int kPosts = 1000;

// Drops `percent` % of one kind of packet, from a seeded generator, so that
// every run loses alike.
std::function<bool(const oxmip::OxmIPPacket&)> lose(int percent, oxmip::PacketType type) {
  auto state = std::make_shared<std::pair<std::mutex, std::mt19937>>();
  state->second.seed(1234);
  return [state, percent, type](const oxmip::OxmIPPacket& packet) {
    if (percent == 0 || packet.packet_type != type) return false;
    std::lock_guard lock(state->first);
    return static_cast<int>(state->second() % 100) < percent;
  };
}

template <class T>
T run(Runtime& runtime, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future).get();
}

struct Copy {
  std::shared_ptr<OxmIPNode> node;
  std::shared_ptr<Database> db = std::make_shared<Database>();
  std::shared_ptr<OxmIPSyncEngine> engine;
};

Copy make_copy(Runtime& runtime, const char* host, oxmip::TransportOptions transport) {
  Copy copy;
  NodeOptions options;
  options.executor = runtime.executor();
  options.bind_address = boost::asio::ip::make_address(host);
  options.transport = std::move(transport);
  copy.node = *OxmIPNode::create(0, options);
  if (!run(runtime, copy.node->start())) std::abort();
  SyncEngineOptions engine;
  engine.executor = runtime.executor();
  engine.receive_period = 2ms;
  engine.print = [](std::string_view, bool) {};
  // The bounds on what a peer may store are not what is measured: room for
  // every run's posts.
  engine.limits.peer_records = engine.limits.all_records = 1'000'000;
  engine.limits.peer_bytes = engine.limits.all_bytes = 1ull << 32;
  copy.engine = std::make_shared<OxmIPSyncEngine>(copy.node, copy.db, engine);
  copy.engine->start();
  return copy;
}

void deliver_posts(benchmark::State& state, int loss_percent) {
  Runtime runtime(4);
  oxmip::TransportOptions sender, receiver;
  sender.drop_outgoing = lose(loss_percent, oxmip::PacketType::Data);
  receiver.drop_outgoing = lose(loss_percent, oxmip::PacketType::DataAck);
  Copy a = make_copy(runtime, "127.0.0.1", sender);
  Copy b = make_copy(runtime, "127.0.0.2", receiver);
  if (!run(runtime, a.node->connect_to_peer(b.node->bound_address()))) {
    state.SkipWithError("the copies did not connect");
    return;
  }
  // The receiver takes only signed posts, so the author signs as its copy would.
  const auto identity = LocalIdentity::generate();
  const Uuid author = identity->user_id();
  std::size_t stored = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPosts; ++i) {
      Post post;
      post.id = Uuid::new_v4();
      post.community_id = Uuid::new_v4();
      post.author_id = author;
      post.title = "post " + std::to_string(i);
      post.content = std::string(300, 'p');
      post.created_at = now_utc();
      post.author_username = "bench";
      post.community_name = "bench";
      PostCreated message{post, author, identity->sign_form(signed_form(post))};
      if (!run(runtime, a.node->broadcast(std::move(message)))) {
        state.SkipWithError("a broadcast failed");
        return;
      }
    }
    stored += kPosts;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (b.db->all_peer_holdings().records < stored) {
      if (std::chrono::steady_clock::now() > deadline) {
        state.SkipWithError("not every post arrived");
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  a.engine->stop();
  b.engine->stop();
  run(runtime, a.node->stop());
  run(runtime, b.node->stop());
}

void BM_posts_over_a_lossy_link(benchmark::State& state) {
  deliver_posts(state, 5);
}
void BM_posts_over_a_whole_link(benchmark::State& state) {
  deliver_posts(state, 0);
}

BENCHMARK(BM_posts_over_a_lossy_link)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_posts_over_a_whole_link)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ovex::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const bool ratio = reporter.print_ratio("1000 posts from node to store with 5% loss",
                                          "BM_posts_over_a_lossy_link/iterations:3/real_time",
                                          "BM_posts_over_a_whole_link/iterations:3/real_time",
                                          "goal: within 1.5x");
  benchmark::Shutdown();
  return ratio ? 0 : 1;
}
