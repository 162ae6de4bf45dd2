#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/io_context.hpp>

#include "plinkor/local_identity.h"
#include "plinkor/p2p/oxmip_integration.h"
#include "plinkor/p2p/sync_engine.h"
#include "support/oxmip/async_test.h"

namespace ovex::plinkor::testing {

// The engine's printed lines, kept in order with the stream each went to.
class PrintedLines {
 public:
  std::function<void(std::string_view, bool)> printer() {
    return [this](std::string_view line, bool error) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(std::string(line), error);
    };
  }
  std::vector<std::pair<std::string, bool>> all() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool contains(std::string_view fragment, bool error) const {
    std::lock_guard lock(mutex_);
    for (const auto& [line, is_error] : lines_)
      if (is_error == error && line.find(fragment) != std::string::npos) return true;
    return false;
  }
  // Lines on either stream that hold the fragment.
  std::size_t count(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    std::size_t found = 0;
    for (const auto& [line, is_error] : lines_)
      if (line.find(fragment) != std::string::npos) ++found;
    return found;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, bool>> lines_;
};

using P2pTest = test_support::AsyncTest;

// An engine on a node that is never started, fed messages by hand.
struct HandFedEngine {
  explicit HandFedEngine(std::shared_ptr<Database> store)
      : node(*OxmIPNode::create(0, node_options())),
        db(std::move(store)),
        engine(node, db, engine_options()) {}
  NodeOptions node_options() {
    NodeOptions options;
    options.executor = io.get_executor();
    return options;
  }
  SyncEngineOptions engine_options() {
    SyncEngineOptions options;
    options.executor = io.get_executor();
    options.print = lines.printer();
    return options;
  }
  boost::asio::io_context io;
  PrintedLines lines;
  std::shared_ptr<OxmIPNode> node;
  std::shared_ptr<Database> db;
  OxmIPSyncEngine engine;
};

// `message` with its record signed by `author`, as the author's copy sends it.
inline SyncMessage signed_by(const LocalIdentity& author, SyncMessage message) {
  const auto form = signed_form_of(message);
  std::visit(
      [&](auto& m) {
        if constexpr (requires { m.authorship; }) m.authorship = author.sign_form(*form);
      },
      message);
  return message;
}

// The authors of the tests' records, each with a key of its own: an id the
// test names gets a key at first use, as an author of an earlier build
// (whose id is not derived from its key) would have.
class Authors {
 public:
  const LocalIdentity& of(Uuid id) { return *shared(id); }
  std::shared_ptr<LocalIdentity> shared(Uuid id) {
    std::lock_guard lock(mutex_);
    auto& author = authors_[id];
    if (!author) {
      SigningSeed seed;
      for (std::size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<std::uint8_t>(id.bytes()[i % 16] + 0x5a * (i / 16) + 1);
      author = std::make_shared<LocalIdentity>(id, seed);
    }
    return author;
  }
  // The message signed by the author of its record (for an edit, `editor`).
  SyncMessage sign(SyncMessage message, std::optional<Uuid> editor = std::nullopt) {
    Uuid author;
    if (auto* m = std::get_if<PostCreated>(&message)) author = m->post.author_id;
    if (auto* m = std::get_if<CommentCreated>(&message)) author = m->comment.author_id;
    if (editor) author = *editor;
    return signed_by(of(author), std::move(message));
  }

 private:
  std::mutex mutex_;
  std::map<Uuid, std::shared_ptr<LocalIdentity>> authors_;
};

}  // namespace ovex::plinkor::testing
