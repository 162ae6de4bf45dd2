// The "Bookmarks" file, read as a stream. The document is never built: a
// value tree costs ten to twenty times the file, and the file is someone
// else's. Only what a bookmark needs is kept (each node's type, name, address
// and children), within bounds on nodes, bytes, folder depth and the length of
// any one text, and whatever falls outside them is named in the notes.
#include <fmt/format.h>

#include <array>
#include <istream>
#include <streambuf>

#include "browser_data/chrome_files.h"
#include "browser_data/chrome_migration.h"

namespace ovex::browser_data::migration {

namespace fs = std::filesystem;

namespace {

using Sax = nlohmann::json_sax<SortedJson>;

// Feeds the file to the parser in chunks and ends the input early at a text or
// number longer than kMaxBookmarksTokenBytes, which the parser would otherwise
// gather whole in memory before handing it on, and at a NUL byte, which the
// parser would take for the end of the file and so accept a document followed
// by anything at all.
class GuardedFileBuffer : public std::streambuf {
 public:
  explicit GuardedFileBuffer(BoundedFile& file) : file_(file) {}

  const std::optional<FileError>& file_error() const { return error_; }
  bool token_too_long() const { return token_too_long_; }
  bool nul_byte() const { return nul_byte_; }

 protected:
  int_type underflow() override {
    if (error_ || token_too_long_ || nul_byte_) return traits_type::eof();
    auto n = file_.read(buffer_.data(), buffer_.size());
    if (!n) {
      error_ = n.error();
      return traits_type::eof();
    }
    std::size_t usable = scan(*n);
    if (usable == 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + usable);
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  // How much of the chunk may go to the parser: all of it, unless a token
  // grows past the bound within it.
  std::size_t scan(std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      char c = buffer_[i];
      if (c == '\0') {
        nul_byte_ = true;
        return i;
      }
      if (in_string_) {
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
        } else if (c == '"') {
          in_string_ = false;
          token_ = 0;
          continue;
        }
      } else if (c == '"') {
        in_string_ = true;
        token_ = 0;
        continue;
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':' ||
                 c == '[' || c == ']' || c == '{' || c == '}') {
        token_ = 0;
        continue;
      }
      if (++token_ > kMaxBookmarksTokenBytes) {
        token_too_long_ = true;
        return i;
      }
    }
    return size;
  }

  BoundedFile& file_;
  std::array<char, 65536> buffer_;
  std::optional<FileError> error_;
  bool in_string_ = false;
  bool escaped_ = false;
  bool token_too_long_ = false;
  bool nul_byte_ = false;
  std::size_t token_ = 0;
};

// The members of a SAX handler that only a few events need.
class QuietSax : public Sax {
 public:
  bool binary(binary_t&) override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

enum class ParseEnd { Done, FileError, TokenTooLong, NotJson };

// Runs `handler` over the file's bytes and tells how the reading ended.
ParseEnd parse_stream(BoundedFile& file, Sax& handler, std::optional<FileError>& error) {
  GuardedFileBuffer buffer(file);
  std::istream in(&buffer);
  bool parsed = SortedJson::sax_parse(in, &handler);
  if (buffer.file_error()) {
    error = buffer.file_error();
    return ParseEnd::FileError;
  }
  if (buffer.token_too_long()) return ParseEnd::TokenTooLong;
  return parsed && !buffer.nul_byte() ? ParseEnd::Done : ParseEnd::NotJson;
}

// Notes how a reading that did not get to the end ended; answers whether it did.
bool note_parse_end(ParseEnd end, const std::optional<FileError>& error, const fs::path& file,
                    Skipped* skipped) {
  switch (end) {
    case ParseEnd::Done:
      return true;
    case ParseEnd::FileError:
      note(skipped, describe(*error));
      break;
    case ParseEnd::TokenTooLong:
      note(skipped, fmt::format("{}: holds a text longer than {}; not read", file.string(),
                                size_text(kMaxBookmarksTokenBytes)));
      break;
    case ParseEnd::NotJson:
      note(skipped, file.string() + ": not valid JSON");
      break;
  }
  return false;
}

// Counts objects typed "url" as the document goes by: an object adds one when
// its "type" is "url" (whatever it holds) and otherwise what its members hold.
class UrlCounter : public QuietSax {
 public:
  std::uint32_t total() const { return total_; }
  bool too_deep() const { return too_deep_; }

  bool null() override { return value(false); }
  bool boolean(bool) override { return value(false); }
  bool number_integer(number_integer_t) override { return value(false); }
  bool number_unsigned(number_unsigned_t) override { return value(false); }
  bool number_float(number_float_t, const string_t&) override { return value(false); }
  bool string(string_t& text) override { return value(text == "url"); }
  bool key(string_t& name) override {
    if (ignored_ == 0) frames_.back().type_pending = name == "type";
    return true;
  }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

 private:
  // A bookmark inside kMaxBookmarkFolderDepth folders lies this deep: the
  // document, "roots", an object and a "children" array per folder, and itself.
  static constexpr std::size_t kMaxDepth = 2 * kMaxBookmarkFolderDepth + 3;

  struct Frame {
    bool object;
    bool type_pending = false;
    bool url = false;
    std::uint32_t count = 0;
  };

  bool value(bool is_url) {
    if (ignored_ > 0 || frames_.empty()) return true;
    Frame& frame = frames_.back();
    if (frame.object && frame.type_pending) frame.url = is_url;
    frame.type_pending = false;
    return true;
  }
  bool open(bool object) {
    if (ignored_ > 0 || frames_.size() >= kMaxDepth) {
      too_deep_ = too_deep_ || ignored_ == 0;
      ++ignored_;
      return true;
    }
    value(false);
    frames_.push_back(Frame{object});
    return true;
  }
  bool close() {
    if (ignored_ > 0) {
      --ignored_;
      return true;
    }
    Frame done = frames_.back();
    frames_.pop_back();
    std::uint32_t count = done.object && done.url ? 1 : done.count;
    if (frames_.empty()) {
      total_ = count;
    } else {
      frames_.back().count += count;
    }
    return true;
  }

  std::vector<Frame> frames_;
  std::size_t ignored_ = 0;
  bool too_deep_ = false;
  std::uint32_t total_ = 0;
};

// One bookmark node as the walker needs it. A name or address too long to keep
// marks the node instead, so that it is counted as left out, not lost.
struct Node {
  enum class Type : std::uint8_t { None, Folder, Url, Other };
  Type type = Type::None;
  bool name_oversized = false;
  bool url_oversized = false;
  std::optional<std::string> name;
  std::optional<std::string> url;
  std::vector<Node> children;
};

constexpr std::array<std::string_view, 3> kRoots = {"bookmark_bar", "other", "synced"};

// Builds the nodes under "roots" while the file is read. A member given twice
// takes its last value, as it would in the document.
class NodeCollector : public QuietSax {
 public:
  std::array<std::optional<Node>, kRoots.size()>& roots() { return roots_; }
  bool too_deep() const { return too_deep_; }
  std::size_t left_out() const { return left_out_; }

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& text) override {
    if (ignored_ > 0 || frames_.empty()) return true;
    Frame& frame = frames_.back();
    if (frame.role != Role::Node) return scalar();
    Node& node = frame.node;
    if (frame.key == "type") {
      node.type = type_of(text);
    } else if (frame.key == "name") {
      node.name_oversized = !keep(node.name, std::move(text), kMaxTextBytes);
    } else if (frame.key == "url") {
      node.url_oversized = !keep(node.url, std::move(text), kMaxAddressBytes);
    } else {
      return scalar();
    }
    return true;
  }
  bool key(string_t& name) override {
    if (ignored_ == 0) frames_.back().key = std::move(name);
    return true;
  }
  bool start_object(std::size_t) override {
    if (ignored_ > 0) return ignore();
    if (frames_.empty()) return push(Role::Document);
    Frame& parent = frames_.back();
    if (parent.role == Role::Document && parent.key == "roots") {
      roots_ = {};
      return push(Role::Roots);
    }
    bool node =
        parent.role == Role::Children || (parent.role == Role::Roots && root_slot(parent.key));
    if (!node) {
      clear_member();
      return ignore();
    }
    if (node_depth_ > kMaxBookmarkFolderDepth) {
      too_deep_ = true;
      return ignore();
    }
    if (nodes_ >= kMaxBookmarkNodes || bytes_ >= kMaxBookmarkNodeBytes) {
      ++left_out_;
      return ignore();
    }
    ++nodes_;
    ++node_depth_;
    return push(Role::Node);
  }
  bool start_array(std::size_t) override {
    if (ignored_ > 0 || frames_.empty()) return ignore();
    Frame& parent = frames_.back();
    if (parent.role == Role::Node && parent.key == "children") {
      parent.node.children.clear();
      return push(Role::Children);
    }
    clear_member();
    return ignore();
  }
  bool end_object() override {
    if (ignored_ > 0) return unignore();
    Frame done = std::move(frames_.back());
    frames_.pop_back();
    if (done.role != Role::Node) return true;
    --node_depth_;
    Frame& parent = frames_.back();
    if (parent.role == Role::Children) {
      frames_[frames_.size() - 2].node.children.push_back(std::move(done.node));
    } else if (auto slot = root_slot(parent.key)) {
      roots_[*slot] = std::move(done.node);
    }
    return true;
  }
  bool end_array() override {
    if (ignored_ > 0) return unignore();
    frames_.pop_back();
    return true;
  }

 private:
  enum class Role { Document, Roots, Node, Children };
  struct Frame {
    Role role;
    std::string key;
    Node node;
  };

  static Node::Type type_of(const std::string& text) {
    if (text == "folder") return Node::Type::Folder;
    if (text == "url") return Node::Type::Url;
    return Node::Type::Other;
  }
  static std::optional<std::size_t> root_slot(std::string_view key) {
    for (std::size_t i = 0; i < kRoots.size(); ++i)
      if (kRoots[i] == key) return i;
    return std::nullopt;
  }

  // Whether the text was short enough to keep.
  bool keep(std::optional<std::string>& field, std::string text, std::size_t bound) {
    field.reset();
    if (text.size() > bound) return false;
    bytes_ += text.size();
    field = std::move(text);
    return true;
  }
  // A member of interest whose value is not of the kind it needs reads as absent.
  void clear_member() {
    Frame& frame = frames_.back();
    if (frame.role == Role::Document && frame.key == "roots") roots_ = {};
    if (frame.role == Role::Roots) {
      if (auto slot = root_slot(frame.key)) roots_[*slot].reset();
    }
    if (frame.role == Role::Node) {
      Node& node = frame.node;
      if (frame.key == "type") node.type = Node::Type::None;
      if (frame.key == "name") {
        node.name.reset();
        node.name_oversized = false;
      }
      if (frame.key == "url") {
        node.url.reset();
        node.url_oversized = false;
      }
      if (frame.key == "children") node.children.clear();
    }
  }
  bool scalar() {
    if (ignored_ == 0 && !frames_.empty()) clear_member();
    return true;
  }
  bool push(Role role) {
    frames_.push_back(Frame{role, {}, {}});
    return true;
  }
  bool ignore() {
    ++ignored_;
    return true;
  }
  bool unignore() {
    --ignored_;
    return true;
  }

  std::vector<Frame> frames_;
  std::array<std::optional<Node>, kRoots.size()> roots_;
  std::size_t ignored_ = 0;
  std::size_t node_depth_ = 0;
  std::size_t nodes_ = 0;
  std::size_t bytes_ = 0;
  std::size_t left_out_ = 0;
  bool too_deep_ = false;
};

// Appends the bookmarks of `node` and below in document order. A folder path
// longer than a text may be makes every bookmark below it one left out.
void walk(const Node& node, const std::string& folder, bool folder_oversized,
          std::vector<ChromeBookmark>& out, RecordBudget& budget) {
  switch (node.type) {
    case Node::Type::Folder: {
      const std::string name = node.name.value_or("Unknown");
      bool oversized = folder_oversized || node.name_oversized;
      std::string path;
      if (!oversized) path = folder.empty() ? name : folder + "/" + name;
      oversized = oversized || path.size() > kMaxTextBytes;
      if (oversized) path.clear();
      for (const Node& child : node.children) walk(child, path, oversized, out, budget);
      break;
    }
    case Node::Type::Url:
      if (node.name_oversized || node.url_oversized || folder_oversized) {
        budget.refuse_oversized();
      } else if (node.name && node.url && budget.admit({*node.url}, {*node.name, folder})) {
        out.push_back(ChromeBookmark{*node.name, *node.url, folder});
      }
      break;
    case Node::Type::None:
    case Node::Type::Other:
      break;
  }
}

fs::path bookmarks_file(const std::string& profile_path) {
  return fs::path(profile_path) / "Bookmarks";
}

}  // namespace

Result<std::vector<ChromeBookmark>> ChromeMigrationManager::read_bookmarks(
    const std::string& profile_path, Skipped* skipped) {
  const fs::path file = bookmarks_file(profile_path);
  std::vector<ChromeBookmark> out;
  auto opened = BoundedFile::open(file, kMaxBookmarksFileBytes);
  if (!opened && opened.error().kind == FileError::Kind::Missing) return out;
  if (!opened) return fail(describe(opened.error()));
  NodeCollector collector;
  std::optional<FileError> error;
  ParseEnd end = parse_stream(*opened, collector, error);
  if (end == ParseEnd::FileError) return fail(describe(*error));
  if (!note_parse_end(end, error, file, skipped)) return out;
  if (collector.too_deep()) {
    note(skipped, fmt::format("{}: bookmarks inside more than {} folders were left out",
                              file.string(), kMaxBookmarkFolderDepth));
  }
  if (collector.left_out() > 0) {
    note(skipped, fmt::format("{}: {} more entries were left out: an import reads at most {} "
                              "entries or {} of their texts",
                              file.string(), collector.left_out(), kMaxBookmarkNodes,
                              size_text(kMaxBookmarkNodeBytes)));
  }
  RecordBudget budget(file.string(), "bookmarks");
  for (const auto& root : collector.roots()) {
    if (root) walk(*root, "", false, out, budget);
  }
  budget.note_into(skipped);
  return out;
}

std::vector<ChromeBookmark> ChromeMigrationManager::extract_bookmarks(
    const std::string& profile_path, Skipped* skipped) {
  auto bookmarks = read_bookmarks(profile_path, skipped);
  if (bookmarks) return std::move(*bookmarks);
  note(skipped, bookmarks.error());
  return {};
}

std::uint32_t ChromeMigrationManager::count_bookmarks(const std::string& profile_path,
                                                      Skipped* skipped) {
  const fs::path file = bookmarks_file(profile_path);
  auto opened = BoundedFile::open(file, kMaxBookmarksFileBytes);
  if (!opened) {
    note_unreadable(opened.error(), skipped);
    return 0;
  }
  UrlCounter counter;
  std::optional<FileError> error;
  if (!note_parse_end(parse_stream(*opened, counter, error), error, file, skipped)) return 0;
  if (counter.too_deep()) {
    note(skipped, fmt::format("{}: bookmarks inside more than {} folders were not counted",
                              file.string(), kMaxBookmarkFolderDepth));
  }
  return counter.total();
}

}  // namespace ovex::browser_data::migration
