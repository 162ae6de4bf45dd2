/*
 * Builds the community's services and places them in the slots of AppState. The engines that need
 * no file are installed first; then the file-backed slots are taken for writing and carried as a
 * HeldSlots value through the reading of the files. Whoever holds that value holds the slots, so
 * they open to other users when read_files ends and the guards are destroyed. Both entry points
 * share these steps and differ in whether the reading is handed to run_file_work or done in place.
 */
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

// The slots that the files fill, each held for writing until it is filled.
struct HeldSlots {
  AsyncRwLock<Shared<Database>>::WriteGuard db;
  AsyncRwLock<SharedLocked<NeuralEngine>>::WriteGuard neural_engine;
  AsyncRwLock<std::string>::WriteGuard store_problem;
  AsyncRwLock<Shared<PeerBook>>::WriteGuard peer_book;
};

// Nothing else holds these slots at start, so taking them never waits.
HeldSlots hold_file_slots(AppState& state) {
  return HeldSlots{state.db.blocking_write(), state.neural_engine.blocking_write(),
                   state.store_problem.blocking_write(), state.peer_book.blocking_write()};
}

void install_engines(AppState& state) {
  *state.neuroresonance.blocking_write() = std::make_shared<AsyncRwLock<NeuroResonanceNetwork>>();
  *state.semantic_search.blocking_write() =
      std::make_shared<AsyncRwLock<SemanticSearch>>(empty_search_index());
}

using ArrivalListener = std::function<void(const PeerArrival&)>;

Result<void> open_store(HeldSlots& slots, const std::filesystem::path& file, const Report& report,
                        const ArrivalListener& on_arrival) {
  // Each early return below comes before a slot is written, so a failed open or load leaves both
  // slots empty and the caller just has the error to report.
  auto opened = CommunityStoreFile::open(file);
  if (!opened) return fail(opened.error());
  auto records = (*opened)->load();
  if (!records) return fail(records.error());
  if ((*opened)->read_only())
    report(fmt::format("[Plinkor] The community store {} can only be read: changes will be refused",
                       file.string()));
  // The profiles have to be moved out first, because the next line gives the whole of the records
  // to the Database.
  auto profiles = std::move(records->profiles);
  auto db = std::make_shared<Database>(*opened, std::move(*records));
  if (on_arrival) db->on_peer_arrival(on_arrival);
  *slots.db = std::move(db);
  *slots.neural_engine = std::make_shared<AsyncRwLock<NeuralEngine>>(std::move(profiles), *opened);
  return {};
}

// The guards are taken by value, so they are let go when this function is done, after both files
// have been tried. A failed store does not keep the peer list from being opened.
void read_files(HeldSlots slots, const std::filesystem::path& data_dir, const Report& report,
                const ArrivalListener& on_arrival = {}) {
  const auto file = data_dir / kCommunityStoreFileName;
  if (auto opened = open_store(slots, file, report, on_arrival); !opened) {
    const std::string problem =
        fmt::format("the community store {} could not be opened ({}); it is left as it is",
                    file.string(), opened.error());
    report("[Plinkor] " + problem);
    *slots.store_problem = problem;
  }
  const auto peers_file = data_dir / kPeerBookFileName;
  if (auto book = PeerBook::open(peers_file))
    *slots.peer_book = std::move(*book);
  else
    report(
        fmt::format("[Plinkor] The peer list {} could not be opened ({}); added peers are not "
                    "dialled again after a restart",
                    peers_file.string(), book.error()));
}

}  // namespace

void start_community_services(std::shared_ptr<AppState> state, std::filesystem::path data_dir,
                              Report report, const RunFileWork& run_file_work,
                              ArrivalListener on_arrival) {
  install_engines(*state);
  // std::function needs a copyable callable. Behind a shared_ptr, one set of guards goes along
  // with whatever copies are made of the work.
  auto slots = std::make_shared<HeldSlots>(hold_file_slots(*state));
  run_file_work([state = std::move(state), slots = std::move(slots), dir = std::move(data_dir),
                 report = std::move(report), on_arrival = std::move(on_arrival)]() mutable {
    // The guards move into the parameter and end with this call, while the captured state still
    // keeps the locks they belong to alive.
    read_files(std::move(*slots), dir, report, on_arrival);
  });
}

void install_community_services(AppState& state, const std::filesystem::path& data_dir,
                                const Report& report) {
  install_engines(state);
  read_files(hold_file_slots(state), data_dir, report);
}

}  // namespace ovex::plinkor
