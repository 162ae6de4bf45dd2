// Sealed messages per second through a loopback pair of clients, set against
// the cost of the crypto each message needs (two AEAD layers and a signature
// to seal, a verification and two AEAD layers to open) on the same bytes in
// the same run. The goal is at least half of that limit.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "core/runtime.h"
#include "oxmip/oxmip.h"

using namespace ovex;
using namespace ovex::oxmip;

namespace {

Bytes random_message(std::size_t n) {
  std::mt19937 rng(42);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// One fragment of incompressible bytes: exactly one sealed frame per message.
const Bytes kMessage = random_message(FRAGMENT_SIZE);

void BM_SealAndOpenLimit(benchmark::State& state) {
  EncryptionStack a, b;
  auto kx_a = KxKeyPair::generate();
  auto kx_b = KxKeyPair::generate();
  auto send = *SessionKeys::derive(KxRole::Initiator, kx_a, kx_b.public_key, b.verifying_key());
  auto recv = *SessionKeys::derive(KxRole::Responder, kx_b, kx_a.public_key, a.verifying_key());
  auto packet = OxmIPPacket::create(PacketType::Data, Uuid::new_v4());
  packet.set_payload(kMessage);
  for (auto _ : state) {
    auto frame = a.encrypt_packet(packet, send);
    if (!frame) {
      state.SkipWithError("sealing failed");
      break;
    }
    auto opened = EncryptionStack::decrypt_packet(*frame, recv);
    if (!opened) {
      state.SkipWithError("opening failed");
      break;
    }
    benchmark::DoNotOptimize(opened);
  }
  state.SetItemsProcessed(state.iterations());
}

template <class T>
T run(Runtime& runtime, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future).get();
}

// Sends a batch and takes it off the receiving channel; answers how many arrived.
boost::asio::awaitable<Result<std::size_t>> pass(std::shared_ptr<OxmIPClient> sender,
                                                 std::shared_ptr<OxmIPClient> receiver,
                                                 Uuid session, std::uint8_t channel,
                                                 std::size_t batch) {
  for (std::size_t i = 0; i < batch; ++i) {
    auto sent = co_await sender->send(session, channel, kMessage);
    if (!sent) co_return fail(sent.error());
  }
  std::size_t received = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (received < batch && std::chrono::steady_clock::now() < until) {
    auto message = co_await receiver->try_recv(session, channel);
    if (message) {
      ++received;
      continue;
    }
    // Yield to the handlers instead of sleeping: a timer's granularity would
    // be measured rather than the transport.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                               boost::asio::use_awaitable);
  }
  co_return received;
}

void BM_LoopbackMessages(benchmark::State& state) {
  Runtime runtime(4);
  const Endpoint any(boost::asio::ip::make_address("127.0.0.1"), 0);
  auto sender = OxmIPClient::create(any, {runtime.executor()});
  auto receiver = OxmIPClient::create(any, {runtime.executor()});
  if (!run(runtime, sender->start()) || !run(runtime, receiver->start())) {
    state.SkipWithError("could not bind loopback sockets");
    return;
  }
  auto session = *run(runtime, sender->connect(receiver->local_address()));
  auto channel = *run(runtime, sender->open_channel(session));

  const std::size_t batch = 64;
  std::size_t lost = 0;
  for (auto _ : state) {
    auto result = run(runtime, pass(sender, receiver, session, channel, batch));
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    lost += batch - *result;
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.counters["lost"] = static_cast<double>(lost);
  run(runtime, sender->stop());
  run(runtime, receiver->stop());
}

BENCHMARK(BM_SealAndOpenLimit);
BENCHMARK(BM_LoopbackMessages)->UseRealTime();

// Keeps each run's rate so the ratio can be printed at the end.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double limit = 0, loopback = 0;
  for (const auto& [name, rate] : reporter.rates) {
    if (name.starts_with("BM_SealAndOpenLimit")) limit = rate;
    if (name.starts_with("BM_LoopbackMessages")) loopback = rate;
  }
  benchmark::Shutdown();
  if (limit <= 0 || loopback <= 0) {
    std::fprintf(stderr, "%s did not run to the end: no ratio\n",
                 limit <= 0 ? "the seal+open reference" : "the loopback run");
    return 1;
  }
  std::printf("OxmIP loopback: %.0f msg/s; seal+open limit: %.0f msg/s; ratio %.2f (goal 0.50)\n",
              loopback, limit, loopback / limit);
  return 0;
}
