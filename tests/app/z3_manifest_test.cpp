/*
 * Checks a manifest from its Json argument to the file on disk: reading and refusing arguments,
 * the exact stored text, and writing under a generated or given id. The upload test runs two
 * coroutines on one io_context with a shared lock, while the failure tests call store_manifest
 * directly so that they can choose the id and prepare the folder. Each test that writes has a
 * TempDir of its own. Failures come back as results with a fixed opening text, which the tests
 * compare.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/z3_manifest.h"
#include "core/uuid.h"
#include "support/eventually.h"

namespace {

using namespace ovex;
using namespace ovex::app;
namespace fs = std::filesystem;
using Reader = ipc::ArgReader<Z3Manifest>;

// A file that cannot be opened gives an empty string, so a missing manifest shows up as a failed
// comparison of texts.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The random name keeps tests that run at the same time out of each other's folders. The
// destructor removes the whole tree, also when an ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("z3-test-" + Uuid::new_v4().to_string())) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(Z3Manifest, ReadsObjectsAndArrays) {
  // The keys are out of order and one is unknown: fields are found by name, and the extra one is
  // passed over.
  Json object = Json::parse(
      R"({"size":7,"filename":"a.txt","extra":1,"shards":["s1","s2"],"file_hash":"h"})");
  auto read = Reader::read(&object);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->file_hash, "h");
  EXPECT_EQ(read->filename, "a.txt");
  EXPECT_EQ(read->shards, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(read->size, 7u);

  // An array is read by position: file_hash, filename, shards, size. The size is the largest
  // 64-bit unsigned value, which would lose digits if it passed through a double.
  Json array = Json::parse(R"(["h","f",[],18446744073709551615])");
  read = Reader::read(&array);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size, 18446744073709551615ull);
  EXPECT_TRUE(read->shards.empty());
}

TEST(Z3Manifest, RefusesWhatIsNotAManifest) {
  struct Case {
    const char* json;
    const char* cause;
  };
  // -1 is an integer and so has the right type but a wrong value, while 1.5 already has the wrong
  // type; the two causes differ for that reason.
  const Case cases[] = {
      {R"({"file_hash":"h","filename":"f","shards":[],"size":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"file_hash":"h","filename":"f","shards":[],"size":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"file_hash":"h","filename":"f","shards":[]})", "missing field `size`"},
      {R"({"file_hash":"h","filename":"f","shards":[1],"size":1})",
       "invalid type: integer `1`, expected a string"},
      {R"("manifest")", "invalid type: string \"manifest\", expected struct Z3Manifest"},
      {R"(["h","f",[]])", "invalid length 3, expected struct Z3Manifest with 4 elements"},
  };
  for (const auto& c : cases) {
    Json value = Json::parse(c.json);
    auto read = Reader::read(&value);
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error(), c.cause) << c.json;
  }
}

TEST(Z3Manifest, StoredTextIsTwoSpaceJsonWithoutFinalNewline) {
  // Quote, backslash and newline are escaped, but the path in the filename is stored as given.
  Z3Manifest m{"ab\"c\\", "dir/../x\n.bin", {"s1", "s2"}, 42};
  EXPECT_EQ(manifest_text(m),
            "{\n"
            "  \"file_hash\": \"ab\\\"c\\\\\",\n"
            "  \"filename\": \"dir/../x\\n.bin\",\n"
            "  \"shards\": [\n"
            "    \"s1\",\n"
            "    \"s2\"\n"
            "  ],\n"
            "  \"size\": 42\n"
            "}");
  EXPECT_EQ(manifest_text(Z3Manifest{"h", "f\xC3\xA9", {}, 0}),
            "{\n  \"file_hash\": \"h\",\n  \"filename\": \"f\xC3\xA9\",\n  \"shards\": [],\n"
            "  \"size\": 0\n}");
}

TEST(Z3Manifest, UploadsWriteOneFileEachUnderTheLock) {
  TempDir temp;
  // Neither of the two folders exists yet, so the upload has to create the whole path.
  const fs::path dir = temp.path() / "nested" / "z3_manifests";
  auto store = std::make_shared<AsyncRwLock<int>>(0);
  boost::asio::io_context io;
  // The filename points out of the folder. The files are named after the generated id, so it
  // appears only in their text.
  const Z3Manifest m{"h", "../../evil", {"a"}, 3};
  // Both uploads are queued before the context runs, so they are under way together and ask for
  // the same lock.
  auto first =
      boost::asio::co_spawn(io, upload_z3_manifest<int>(m, store, dir), boost::asio::use_future);
  auto second =
      boost::asio::co_spawn(io, upload_z3_manifest<int>(m, store, dir), boost::asio::use_future);
  // Returns once both coroutines are done, or at the deadline if one hangs. The results must be
  // there by then, hence the wait of zero seconds below.
  io.run_for(ovex::test::kDeadline);
  auto a = ovex::test::get_in_time(first, "the first upload", std::chrono::seconds(0));
  auto b = ovex::test::get_in_time(second, "the second upload", std::chrono::seconds(0));
  ASSERT_TRUE(a && b);
  const std::string ida = a->get<std::string>(), idb = b->get<std::string>();
  EXPECT_NE(ida, idb);
  for (const auto& id : {ida, idb}) {
    // Four characters of prefix and the 36 of a UUID's text.
    EXPECT_EQ(id.size(), 40u);
    EXPECT_EQ(id.substr(0, 4), "z3m-");
    EXPECT_TRUE(Uuid::parse(id.substr(4)));
    EXPECT_EQ(slurp(dir / (id + ".json")), manifest_text(m));
  }
  // The iterator also lists names that begin with a dot, so a temporary file left over would raise
  // the count.
  std::size_t files = 0;
  for (auto& entry : fs::directory_iterator(dir)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2u) << "no temporary file stays behind";
  // try_write gives an empty optional while the lock is held, so a value shows that both uploads
  // let it go.
  EXPECT_FALSE(store->try_write() == std::nullopt) << "the lock is free again";
}

TEST(Z3Manifest, AFileInTheWayOfTheDirectoryFailsAndLaterUploadsRecover) {
  TempDir temp;
  const fs::path dir = temp.path() / "z3_manifests";
  // The stream is a temporary, so the file is written and closed before store_manifest meets it.
  std::ofstream(dir) << "not a directory";
  auto stored = store_manifest(dir, "z3m-x", Z3Manifest{"h", "f", {}, 1});
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().starts_with("Failed to create manifests directory: "))
      << stored.error();
  // Something must follow the fixed opening, so that the message also tells the cause.
  EXPECT_GT(stored.error().size(), std::string("Failed to create manifests directory: ").size());
  fs::remove(dir);
  // The same id works once the obstacle is gone: the failed attempt left nothing that blocks a
  // later one.
  EXPECT_TRUE(store_manifest(dir, "z3m-x", Z3Manifest{"h", "f", {}, 1}));
  EXPECT_TRUE(fs::is_regular_file(dir / "z3m-x.json"));
}

TEST(Z3Manifest, AFailedWriteLeavesNoFileUnderTheRealName) {
  TempDir temp;
  const fs::path dir = temp.path() / "z3_manifests";
  fs::create_directories(dir);
  // The target name is taken by a directory, so the final rename fails.
  fs::create_directories(dir / "z3m-y.json" / "inner");
  auto stored = store_manifest(dir, "z3m-y", Z3Manifest{"h", "f", {}, 1});
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().starts_with("Failed to save manifest file: ")) << stored.error();
  // The text goes to this temporary name first and is then renamed, so a failure at the rename
  // must also remove it.
  EXPECT_FALSE(fs::exists(dir / ".z3m-y.json.tmp"));
}

// A manifest names one of the user's files: under the umask most desktops
// give (022) it is readable by its owner alone.
TEST(Z3Manifest, AStoredManifestIsItsUsersAloneUnderUmask022) {
  // The umask belongs to the whole process. It is put back before the first ASSERT, which could
  // otherwise leave the test with 022 still set for those that follow.
  const mode_t before = ::umask(022);
  TempDir temp;
  const fs::path dir = temp.path() / "z3_manifests";
  auto stored = store_manifest(dir, "z3m-m", Z3Manifest{"h", "private.pdf", {}, 1});
  ::umask(before);
  ASSERT_TRUE(stored) << stored.error();
  struct stat info {};
  ASSERT_EQ(::stat((dir / "z3m-m.json").c_str(), &info), 0);
  // The mask strips the file type bits. A umask of 022 alone would leave a file made with 0666 at
  // 0644, so 0600 has to come from the store itself.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Started in a shared folder where another user made "z3_manifests" first,
// the program writes nothing into that user's folder.
TEST(Z3Manifest, AFolderOfAnotherUserIsNeverWrittenTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  TempDir temp;
  const fs::path dir = temp.path() / "z3_manifests";
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0777);
  // With mode 0777 the permissions would allow the write, so only the owner can be the reason to
  // refuse. chown takes plain numbers, so no account with this id needs to exist.
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  auto stored = store_manifest(dir, "z3m-o", Z3Manifest{"h", "private.pdf", {}, 1});
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(),
            "Failed to create manifests directory: " + dir.string() + " belongs to another user");
  // Not even a temporary file may be left, so the owner has to be checked before anything is
  // written.
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
