#include "plinkor/community_services.h"

#include <fmt/format.h>

#include "plinkor/store_file.h"

namespace ovex::plinkor {

namespace {

// No word vectors ship with the program, so the index starts from a model
// without a vocabulary: every text encodes to zeros, and searches answer the
// added documents in the order they came, each with a score of 0.
SemanticSearch empty_search_index() {
  auto model = EmbeddingModel::create({}, {}, {});
  return SemanticSearch(std::move(*model));
}

Result<void> open_store(AppState& state, const std::filesystem::path& file,
                        const std::function<void(std::string_view)>& report) {
  auto opened = CommunityStoreFile::open(file);
  if (!opened) return fail(opened.error());
  auto records = (*opened)->load();
  if (!records) return fail(records.error());
  if ((*opened)->read_only())
    report(fmt::format("[Plinkor] The community store {} can only be read: changes will be refused",
                       file.string()));
  auto profiles = std::move(records->profiles);
  *state.db.blocking_write() = std::make_shared<Database>(*opened, std::move(*records));
  *state.neural_engine.blocking_write() =
      std::make_shared<AsyncRwLock<NeuralEngine>>(std::move(profiles), *opened);
  return {};
}

}  // namespace

void install_community_services(AppState& state, const std::filesystem::path& data_dir,
                                const std::function<void(std::string_view line)>& report) {
  const auto file = data_dir / kCommunityStoreFileName;
  if (auto opened = open_store(state, file, report); !opened) {
    const std::string problem =
        fmt::format("the community store {} could not be opened ({}); it is left as it is",
                    file.string(), opened.error());
    report("[Plinkor] " + problem);
    *state.store_problem.blocking_write() = problem;
  }
  const auto peers_file = data_dir / kPeerBookFileName;
  if (auto book = PeerBook::open(peers_file))
    *state.peer_book.blocking_write() = std::move(*book);
  else
    report(
        fmt::format("[Plinkor] The peer list {} could not be opened ({}); added peers are not "
                    "dialled again after a restart",
                    peers_file.string(), book.error()));
  *state.neuroresonance.blocking_write() = std::make_shared<AsyncRwLock<NeuroResonanceNetwork>>();
  *state.semantic_search.blocking_write() =
      std::make_shared<AsyncRwLock<SemanticSearch>>(empty_search_index());
}

}  // namespace ovex::plinkor
