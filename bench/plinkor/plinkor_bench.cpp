// Measures two community commands through the router against a straightforward
// loop over the same data in the same run, and prints the ratios (goal: within
// 1.5x): get_feed "hot" over 100,000 posts and semantic_search over 10,000
// documents.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../support/ratio_reporter.h"
#include "ipc/router.h"
#include "plinkor/app_state.h"
#include "plinkor/commands.h"
#include "plinkor/feed.h"

namespace {

using namespace ovex;
using namespace ovex::plinkor;

constexpr int kPosts = 100000;
constexpr int kDocuments = 10000;
constexpr int kWords = 2000;
constexpr std::uint32_t kPage = 50;
constexpr std::uint64_t kTopK = 10;

// The least an app handle can offer the commands: shared state is real, while the data directory
// always fails and emitted events are dropped.
class BenchApp : public ipc::AppHandle {
 public:
  ipc::SharedState& state() override { return state_; }
  Result<std::filesystem::path> app_data_dir() const override { return fail("none"); }
  void emit(std::string_view, const Json&) override {}

 private:
  ipc::SharedState state_;
};

// Data shared by all four benchmarks, so each command and its reference work on the same posts or
// texts. The router is built from the executor of io, so io has to stay declared before it.
struct Fixture {
  boost::asio::io_context io;
  ipc::CommandRouter router{io.get_executor()};
  std::shared_ptr<BenchApp> app = std::make_shared<BenchApp>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<Database> db = std::make_shared<Database>();
  std::shared_ptr<AsyncRwLock<SemanticSearch>> search;
  std::vector<std::string> texts;
  std::string query;

  Fixture() {
    register_community_commands(router);
    app->state().manage(state);
    *state->db.blocking_write() = db;

    // The fixed seed repeats the same votes, ages, vectors and words on every run. The ids come
    // from Uuid::new_v4 and do not follow it.
    std::mt19937 random(42);
    const Timestamp now = now_utc();
    auto posts = db->posts()->blocking_write();
    for (int i = 0; i < kPosts; ++i) {
      Post post;
      post.id = Uuid::new_v4();
      post.community_id = Uuid::new_v4();
      post.author_id = Uuid::new_v4();
      post.title = "Post number " + std::to_string(i);
      post.content = "Some body text for the post";
      // Votes run from -1000 to 999. The cast comes before the subtraction because the generator's
      // values are unsigned: 250 has to become -750, not wrap around.
      post.vote_score = static_cast<std::int32_t>(random() % 2000) - 1000;
      // Ages are whole seconds from 0 to just under 30 days before now.
      post.created_at = now - std::chrono::seconds(random() % (30 * 24 * 3600));
      (*posts)[post.id] = std::move(post);
    }

    std::unordered_map<std::string, std::uint64_t> vocabulary;
    std::unordered_map<std::string, float> idf;
    std::vector<float> matrix(static_cast<std::size_t>(kWords) * kEmbeddingDimensions);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (auto& v : matrix) v = value(random);
    for (int w = 0; w < kWords; ++w) {
      vocabulary["w" + std::to_string(w)] = static_cast<std::uint64_t>(w);
      // Weights cycle from 1 to 7, so the query's words differ in weight: w8 gets 2 and w13 gets
      // 7.
      idf["w" + std::to_string(w)] = 1.0f + static_cast<float>(w % 7);
    }
    auto model = EmbeddingModel::create(std::move(vocabulary), std::move(matrix), std::move(idf));
    search = std::make_shared<AsyncRwLock<SemanticSearch>>(std::move(*model));
    for (int d = 0; d < kDocuments; ++d) {
      std::string text;
      for (int k = 0; k < 12; ++k) text += "w" + std::to_string(random() % kWords) + " ";
      // The position in texts is the number in the document's id. The reference search rebuilds
      // ids from that position, so both have to grow together.
      texts.push_back(text);
      search->blocking_write()->add_document("doc" + std::to_string(d), text);
    }
    *state->semantic_search.blocking_write() = search;
    query = "w1 w2 w3 w5 w8 w13";
  }

  // Routes one request and runs io on this thread until no work is left, then returns the size of
  // the reply. A failed reply counts as 0, which the callers see as a wrong size. The callback
  // writes to a local by reference, so it must not run after this returns.
  std::size_t call(const std::string& command, const Json& args) {
    std::size_t size = 0;
    router.route(ipc::Request{command, args, app, nullptr,
                              [&](Result<Json> r) { size = r ? r->size() : 0; }});
    // A run that ends for lack of work leaves the context stopped. Without the restart, the next
    // run would return at once and handle nothing.
    io.restart();
    io.run();
    return size;
  }
};

Fixture* g_fixture = nullptr;

void BM_get_feed_hot_command(benchmark::State& state) {
  const Json args = {{"algorithm", "hot"}, {"limit", kPage}, {"offset", 0}};
  for (auto _ : state) {
    if (g_fixture->call("get_feed", args) != kPage) state.SkipWithError("get_feed failed");
  }
}

// The plain way: copy every post, sort newest first, take the page, rank it.
void BM_get_feed_hot_reference(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<Post> all;
    {
      auto posts = g_fixture->db->posts()->blocking_read();
      all.reserve(posts->size());
      for (const auto& [id, post] : *posts) all.push_back(post);
    }
    // The page is cut by date before the ranking, so an older post stays out however many votes it
    // has.
    std::stable_sort(all.begin(), all.end(),
                     [](const Post& a, const Post& b) { return a.created_at > b.created_at; });
    all.resize(std::min<std::size_t>(all.size(), kPage));
    // One time for the whole sort keeps each post's score fixed, which a consistent ordering
    // needs.
    const Timestamp now = now_utc();
    std::stable_sort(all.begin(), all.end(), [&](const Post& a, const Post& b) {
      return hot_score(a, now) > hot_score(b, now);
    });
    Json out = to_json(all);
    if (out.size() != kPage) state.SkipWithError("reference failed");
    benchmark::DoNotOptimize(out);
  }
}

void BM_semantic_search_command(benchmark::State& state) {
  const Json args = {{"query", g_fixture->query}, {"topK", kTopK}};
  for (auto _ : state) {
    if (g_fixture->call("semantic_search", args) != kTopK) state.SkipWithError("search failed");
  }
}

// The plain way: score every document, sort all pairs, keep the best.
void BM_semantic_search_reference(benchmark::State& state) {
  // Held for the whole benchmark, since model refers into the index.
  auto index = g_fixture->search->blocking_read();
  const EmbeddingModel& model = index->model();
  // Documents are encoded before the timed loop, so an iteration pays for encoding the query
  // alone.
  std::vector<Embedding> vectors;
  for (const auto& text : g_fixture->texts) vectors.push_back(model.encode_text(text));
  for (auto _ : state) {
    const Embedding probe = model.encode_text(g_fixture->query);
    std::vector<std::pair<std::string, float>> scored;
    for (std::size_t d = 0; d < vectors.size(); ++d)
      scored.emplace_back("doc" + std::to_string(d), cosine_similarity(probe, vectors[d]));
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    scored.resize(kTopK);
    Json out = Json::array();
    for (const auto& [id, score] : scored) out.push_back(Json::array({id, f32_json(score)}));
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_get_feed_hot_command)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_feed_hot_reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_semantic_search_command)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_semantic_search_reference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  Fixture fixture;
  // The benchmark functions take no fixture argument, so the pointer has to be set before they
  // run.
  g_fixture = &fixture;
  benchmark::Initialize(&argc, argv);
  ovex::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* goal = "goal: within 1.5x";
  // The names must match the registered functions. Both results are stored before they are
  // combined, so a failed first ratio does not keep the second from being printed.
  bool feed = reporter.print_ratio("get_feed hot over 100000 posts", "BM_get_feed_hot_command",
                                   "BM_get_feed_hot_reference", goal);
  bool search =
      reporter.print_ratio("semantic_search over 10000 documents", "BM_semantic_search_command",
                           "BM_semantic_search_reference", goal);
  benchmark::Shutdown();
  return feed && search ? 0 : 1;
}
