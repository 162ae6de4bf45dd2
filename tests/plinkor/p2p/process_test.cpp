#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "core/uuid.h"
#include "support/child_process.h"

namespace {

using namespace std::chrono_literals;
using ovex::test::Stream;

// A new empty file of its own, by the pattern's name.
std::string new_file(std::string pattern) {
  const int fd = mkstemp(pattern.data());
  if (fd >= 0) close(fd);
  return pattern;
}

// A community peer in its own process: commands on its standard input, answers
// and engine lines on its standard output, its standard error in a file.
class PeerProcess {
 public:
  explicit PeerProcess(const std::string& host)
      : child_({PLINKOR_TEST_PEER, host}, {.input = Stream::pipe(),
                                           .output = Stream::pipe(),
                                           .errors = Stream::file(stderr_path_)}) {
    std::string ready = reply();
    if (ready.starts_with("READY ")) address_ = ready.substr(6);
  }
  ~PeerProcess() {
    if (child_.running()) {
      command("quit");
      child_.close_input();
      // A peer that does not quit in a moment is killed, which is all the
      // test needs of it now.
      child_.wait_exit(2s);
    }
    unlink(stderr_path_.c_str());
  }

  const std::string& address() const { return address_; }

  void command(const std::string& line) { child_.write_line(line); }
  // The next answer line; engine lines met on the way are kept.
  std::string reply() {
    auto until = std::chrono::steady_clock::now() + ovex::test::kDeadline;
    while (auto line = child_.next_line(until)) {
      if (line->starts_with("[")) {
        lines_.push_back(*line);
        continue;
      }
      return *line;
    }
    return {};
  }
  std::string ask(const std::string& line) {
    command(line);
    return reply();
  }
  // Waits until a kept or later output line holds the fragment.
  bool saw(std::string_view fragment) {
    auto until = std::chrono::steady_clock::now() + ovex::test::kDeadline;
    while (true) {
      for (const auto& line : lines_)
        if (line.find(fragment) != std::string::npos) return true;
      auto line = child_.next_line(until);
      if (!line) return false;
      lines_.push_back(*line);
    }
  }
  bool stderr_has(std::string_view fragment) {
    return ovex::test::eventually([&] {
      std::ifstream in(stderr_path_);
      std::stringstream text;
      text << in.rdbuf();
      return text.str().find(fragment) != std::string::npos;
    });
  }
  ovex::Json post(const std::string& id) {
    auto answer = ask("post " + id);
    if (!answer.starts_with("POST ")) return nullptr;
    return ovex::Json::parse(answer.substr(5));
  }
  // The author id of the peer's own key, which signs what it is told to sign.
  std::string author() { return ask("author").substr(3); }
  // Polls until the stored post satisfies the test.
  bool post_becomes(const std::string& id, const std::function<bool(const ovex::Json&)>& test) {
    return ovex::test::eventually([&] { return test(post(id)); });
  }

 private:
  // The peer's standard error goes to a file, so that a test can look for a
  // line in it at any time without the peer ever blocking on a full pipe.
  std::string stderr_path_ = new_file("/tmp/plinkor_peer_stderr_XXXXXX");
  ovex::test::ChildProcess child_;
  std::string address_;
  std::vector<std::string> lines_;
};

ovex::Json make_post(const std::string& author, const std::string& title,
                     const std::string& created_at) {
  ovex::Json post = ovex::Json::object();
  post["id"] = ovex::Uuid::new_v4().to_string();
  post["community_id"] = ovex::Uuid::new_v4().to_string();
  post["author_id"] = author;
  post["post_type"] = "text";
  post["title"] = title;
  post["content"] = "body";
  post["url"] = nullptr;
  post["vote_score"] = 3;
  post["comment_count"] = 2;
  post["neural_embedding"] = nullptr;
  post["created_at"] = created_at;
  post["author_username"] = nullptr;
  post["community_name"] = nullptr;
  return post;
}

std::string created(const ovex::Json& post, const std::string& author) {
  ovex::Json message = ovex::Json::object();
  message["PostCreated"] = {{"post", post}, {"author_id", author}};
  return message.dump();
}

TEST(PlinkorProcesses, ThreePeersOnThreeLoopbackAddressesSyncAndRefuse) {
  PeerProcess a("127.0.0.1"), b("127.0.0.2"), c("127.0.0.3");
  ASSERT_FALSE(a.address().empty());
  ASSERT_FALSE(b.address().empty());
  ASSERT_FALSE(c.address().empty());
  // A's own author: what A sends is signed by A's key.
  const std::string author = a.author();
  // Filled stores: each peer already holds posts of its own.
  for (auto* peer : {&a, &b, &c})
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(peer->ask("insert " + make_post(author, "own", "2024-01-01T00:00:00Z").dump()),
                "OK");
  ASSERT_TRUE(a.ask("connect " + b.address()).starts_with("OK "));
  ASSERT_TRUE(a.ask("connect " + c.address()).starts_with("OK "));
  ASSERT_TRUE(c.ask("connect " + b.address()).starts_with("OK "));

  ovex::Json post = make_post(author, "hello", "2024-05-01T10:00:00.000000001Z");
  const std::string id = post["id"];
  ASSERT_EQ(a.ask("sign " + created(post, author)), "OK");
  // Stored as sent, but for its score and count, which are each copy's own.
  ovex::Json received = post;
  received["vote_score"] = 0;
  received["comment_count"] = 0;
  ASSERT_TRUE(b.post_becomes(id, [&](const ovex::Json& p) { return p == received; }));
  ASSERT_TRUE(c.post_becomes(id, [&](const ovex::Json& p) { return p == received; }));

  // The same creation time is skipped.
  ovex::Json same = post;
  same["title"] = "same";
  ASSERT_EQ(a.ask("sign " + created(same, author)), "OK");
  EXPECT_TRUE(b.saw("[SyncEngine] Skipping post update (older version)"));
  EXPECT_EQ(b.post(id)["title"], "hello");

  // One nanosecond newer from the origin: title and content only.
  ovex::Json newer = post;
  newer["created_at"] = "2024-05-01T10:00:00.000000002Z";
  newer["title"] = "newer";
  newer["content"] = "changed";
  newer["vote_score"] = 100;
  ASSERT_EQ(a.ask("sign " + created(newer, author)), "OK");
  ASSERT_TRUE(b.post_becomes(id, [](const ovex::Json& p) { return p["title"] == "newer"; }));
  ovex::Json expected = received;
  expected["title"] = "newer";
  expected["content"] = "changed";
  EXPECT_EQ(b.post(id), expected);

  // A forged author, and an edit that C signs with its own key, change nothing.
  ovex::Json forged = make_post(author, "forged", "2024-05-01T10:00:00Z");
  ASSERT_EQ(a.ask("send " + created(forged, ovex::Uuid::new_v4().to_string())), "OK");
  EXPECT_TRUE(b.stderr_has("[SyncEngine] Refused post " + forged["id"].get<std::string>()));
  ovex::Json edit = {
      {"PostUpdated", {{"post_id", id}, {"changes", {{"title", "x"}, {"content", "y"}}}}}};
  ASSERT_EQ(c.ask("sign " + edit.dump()), "OK");
  EXPECT_TRUE(b.stderr_has("[SyncEngine] Failed to apply post update: an edit of post " + id +
                           " not made by its author"));
  EXPECT_EQ(b.post(id), expected);
  EXPECT_EQ(b.post(forged["id"]), nullptr);

  // A malformed message is logged and dropped.
  ASSERT_EQ(a.ask("raw {\"PostCreated\":"), "OK");
  EXPECT_TRUE(b.saw("[log] [OxmIP] Failed to deserialize message: "));
  EXPECT_EQ(b.post(id), expected);
}

// Twelve peers on twelve addresses flood at once, each within its own
// budget, together far past all peers' budget; an honest peer posting
// meanwhile still gets its even share, so all of its posts are stored.
TEST(PlinkorProcesses, TwelveFloodersCannotCrowdOutAnHonestPeer) {
  PeerProcess target("127.0.0.1");
  ASSERT_FALSE(target.address().empty());
  std::vector<std::unique_ptr<PeerProcess>> flooders;
  for (int i = 0; i < 12; ++i) {
    flooders.push_back(std::make_unique<PeerProcess>("127.0.0." + std::to_string(10 + i)));
    ASSERT_TRUE(flooders.back()->ask("connect " + target.address()).starts_with("OK "));
  }
  PeerProcess honest("127.0.0.2");
  ASSERT_TRUE(honest.ask("connect " + target.address()).starts_with("OK "));
  // 20 records of 50,000 bytes a second from each, as fast as the target
  // takes them: every flooder's own 1,000,000 bytes a minute within a
  // second, and all peers' 8,000,000 as soon as the target has taken that
  // much, leaving less room over than an honest post takes. The flood goes
  // on until the honest posts are in, however long a busy machine takes.
  for (auto& flooder : flooders) ASSERT_EQ(flooder->ask("flood 600 50000 20"), "OK");
  ASSERT_TRUE(target.stderr_has("all peers together sent more than"));
  const std::string author = honest.author();
  std::vector<std::string> ids;
  // Ten posts near the largest: 560,000 bytes, within an even share of
  // all peers' 8,000,000 among thirteen.
  for (int i = 0; i < 10; ++i) {
    ovex::Json post = make_post(author, "honest " + std::to_string(i), "2024-05-01T10:00:00Z");
    post["content"] = std::string(55'000, 'h');
    ids.push_back(post["id"]);
    ASSERT_EQ(honest.ask("sign " + created(post, author)), "OK");
  }
  for (const auto& id : ids)
    EXPECT_TRUE(target.post_becomes(id, [](const ovex::Json& p) { return !p.is_null(); })) << id;
  for (auto& flooder : flooders) EXPECT_TRUE(flooder->ask("stop").starts_with("FLOODED "));
}

// This process's soft limit on open files, and one to put in its place.
std::size_t soft_file_limit() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  return files.rlim_cur;
}
bool set_soft_file_limit(rlim_t soft) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  files.rlim_cur = std::min(soft, files.rlim_max);
  return setrlimit(RLIMIT_NOFILE, &files) == 0;
}

// A stranger's connections to the peer's TCP port from one address, each
// sending nothing or half a record's length.
std::vector<int> open_connections(const std::string& from, const std::string& to,
                                  std::size_t count) {
  const auto colon = to.rfind(':');
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(std::stoi(to.substr(colon + 1))));
  inet_pton(AF_INET, to.substr(0, colon).c_str(), &target.sin_addr);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  std::vector<int> connections;
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      ::close(fd);
      break;
    }
    if (i % 2 == 1) (void)!::write(fd, "\x02", 1);
    connections.push_back(fd);
  }
  return connections;
}

// Whether the other side has closed the connection.
bool closed_by_peer(int fd) {
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// "FILES <open> <held> <bound>" as numbers.
std::array<std::size_t, 3> files_of(PeerProcess& peer) {
  std::istringstream in(peer.ask("files"));
  std::string word;
  std::array<std::size_t, 3> numbers{};
  in >> word >> numbers[0] >> numbers[1] >> numbers[2];
  return numbers;
}

TEST(PlinkorProcesses, StrangersHoldingConnectionsLeaveTheDescriptorsOfADesktopSession) {
  // As on a desktop, the peer under test may open 1,024 files; this process
  // needs many more for the strangers' ends.
  const auto own_limit = soft_file_limit();
  ASSERT_TRUE(set_soft_file_limit(1024));
  auto target = std::make_unique<PeerProcess>("127.0.0.1");
  ASSERT_TRUE(set_soft_file_limit(RLIM_INFINITY));
  const std::size_t per_address = std::min<std::size_t>(5000, (soft_file_limit() - 256) / 2);
  PeerProcess honest("127.0.0.3");
  ASSERT_FALSE(target->address().empty());
  ASSERT_FALSE(honest.address().empty());
  const auto [open_before, held_before, bound] = files_of(*target);
  EXPECT_EQ(held_before, 0u);

  std::vector<int> strangers;
  for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
    auto opened = open_connections(from, target->address(), per_address);
    EXPECT_EQ(opened.size(), per_address) << from << ": " << std::strerror(errno);
    strangers.insert(strangers.end(), opened.begin(), opened.end());
  }
  // The peer holds at most its bound, with most of its descriptors to spare.
  const auto [open_during, held_during, _] = files_of(*target);
  EXPECT_LE(held_during, bound);
  EXPECT_LE(open_during, open_before + bound);
  EXPECT_LE(open_during, 1024u / 2);

  // Meanwhile an honest peer's post is stored.
  const std::string author = honest.author();
  ovex::Json post = make_post(author, "honest", "2024-05-01T10:00:00Z");
  ASSERT_TRUE(honest.ask("connect " + target->address()).starts_with("OK "));
  ASSERT_EQ(honest.ask("sign " + created(post, author)), "OK");
  EXPECT_TRUE(target->post_becomes(post["id"], [](const ovex::Json& p) { return !p.is_null(); }));

  // Every stranger is closed: the oldest to make room, the rest at the
  // deadline for a first record.
  EXPECT_TRUE(ovex::test::eventually(
      [&] { return std::all_of(strangers.begin(), strangers.end(), closed_by_peer); }));
  for (int fd : strangers) ::close(fd);
  target.reset();
  set_soft_file_limit(own_limit);
}

}  // namespace
