#include "privacy/secure_dns_wire.h"

#include <fmt/format.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace ovex::privacy::wire {
namespace {

constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxName = 255;
constexpr std::size_t kHeaderSize = 12;
constexpr std::uint16_t kEdnsPayload = 1232;
constexpr std::uint16_t kOptionPadding = 12;
// A name's text before IDNA mapping, which costs time that grows with the
// square of its length: four bytes for each of the 253 characters a name can
// have is the most a real one needs.
constexpr std::size_t kMaxNameText = 1024;
// Addresses kept of one answer. A reply over TCP can list thousands; callers
// keep them in the cache and show them, and no host needs more than a few.
constexpr std::size_t kMaxAddresses = 32;

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Host names are letters, digits and hyphens; underscores appear in service
// names that people do look up, so they pass too. Anything else (blanks,
// control characters, escapes) is refused rather than sent as it stands.
bool is_label_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

Result<std::string> to_ascii(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI |
                                    UIDNA_CHECK_CONTEXTJ | UIDNA_USE_STD3_RULES,
                                &status);
  if (U_FAILURE(status)) return fail(fmt::format("IDNA is unavailable: {}", u_errorName(status)));
  std::array<char, 1024> out{};
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length =
      uidna_nameToASCII_UTF8(idna, name.data(), static_cast<int32_t>(name.size()), out.data(),
                             static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  if (U_FAILURE(status) || info.errors != 0 || length < 0 ||
      static_cast<std::size_t>(length) >= out.size()) {
    return fail(fmt::format("invalid name: {}", name));
  }
  return std::string(out.data(), static_cast<std::size_t>(length));
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
}

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> message) : message_(message) {}

  bool has(std::size_t count) const { return message_.size() - offset_ >= count; }
  std::size_t offset() const { return offset_; }
  void skip(std::size_t count) { offset_ += count; }
  std::uint16_t read16() {
    std::uint16_t value =
        static_cast<std::uint16_t>(message_[offset_] << 8 | message_[offset_ + 1]);
    offset_ += 2;
    return value;
  }

  // Reads a possibly compressed name and answers it in lower case wire form.
  // Pointers must point backwards, which also rules out loops.
  Result<std::vector<std::uint8_t>> read_name() {
    std::vector<std::uint8_t> name;
    std::size_t position = offset_;
    std::optional<std::size_t> resume;
    std::size_t limit = offset_;
    while (true) {
      if (position >= message_.size()) return fail("malformed reply: name runs past the end");
      std::uint8_t length = message_[position];
      if ((length & 0xc0) == 0xc0) {
        if (position + 1 >= message_.size()) return fail("malformed reply: cut pointer");
        std::size_t target = static_cast<std::size_t>(length & 0x3f) << 8 | message_[position + 1];
        if (!resume) resume = position + 2;
        if (target >= limit) return fail("malformed reply: forward name pointer");
        limit = target;
        position = target;
        continue;
      }
      if ((length & 0xc0) != 0) return fail("malformed reply: unknown label type");
      if (position + 1 + length > message_.size()) return fail("malformed reply: cut label");
      name.push_back(length);
      for (std::size_t i = 0; i < length; ++i) {
        name.push_back(static_cast<std::uint8_t>(
            std::tolower(static_cast<unsigned char>(message_[position + 1 + i]))));
      }
      if (name.size() > kMaxName) return fail("malformed reply: name too long");
      position += 1 + length;
      if (length == 0) break;
    }
    offset_ = resume ? *resume : position;
    return name;
  }

 private:
  std::span<const std::uint8_t> message_;
  std::size_t offset_ = 0;
};

std::vector<std::uint8_t> lowered(std::span<const std::uint8_t> name) {
  std::vector<std::uint8_t> out(name.begin(), name.end());
  // Label length bytes are below 64 and so never change under tolower.
  for (auto& byte : out) byte = static_cast<std::uint8_t>(std::tolower(byte));
  return out;
}

struct Record {
  std::vector<std::uint8_t> owner;
  std::uint16_t type;
  std::uint16_t klass;
  std::size_t rdata_offset;
  std::uint16_t rdata_length;
};

}  // namespace

Result<std::vector<std::uint8_t>> encode_name(std::string_view name) {
  if (name.size() > kMaxNameText)
    return fail(fmt::format("invalid name: longer than {} bytes", kMaxNameText));
  std::string ascii;
  if (is_ascii(name)) {
    ascii = std::string(name);
  } else {
    auto converted = to_ascii(name);
    if (!converted) return fail(converted.error());
    ascii = std::move(*converted);
  }
  if (!ascii.empty() && ascii.back() == '.') ascii.pop_back();
  if (ascii.empty()) return fail("invalid name: empty name");

  std::vector<std::uint8_t> wire;
  std::size_t start = 0;
  while (start <= ascii.size()) {
    std::size_t end = ascii.find('.', start);
    if (end == std::string::npos) end = ascii.size();
    std::string_view label(ascii.data() + start, end - start);
    if (label.empty()) return fail(fmt::format("invalid name: {} has an empty label", name));
    if (label.size() > kMaxLabel) {
      return fail(fmt::format("invalid name: a label of {} is longer than 63 bytes", name));
    }
    if (!std::all_of(label.begin(), label.end(), is_label_char)) {
      return fail(fmt::format("invalid name: {}", name));
    }
    wire.push_back(static_cast<std::uint8_t>(label.size()));
    wire.insert(wire.end(), label.begin(), label.end());
    start = end + 1;
  }
  wire.push_back(0);
  if (wire.size() > kMaxName) return fail(fmt::format("invalid name: {} is too long", name));
  return wire;
}

std::string name_text(std::span<const std::uint8_t> wire_name) {
  std::string text;
  std::size_t position = 0;
  while (position < wire_name.size() && wire_name[position] != 0) {
    std::size_t length = wire_name[position];
    if (position + 1 + length > wire_name.size()) break;
    text.append(reinterpret_cast<const char*>(wire_name.data()) + position + 1, length);
    text.push_back('.');
    position += 1 + length;
  }
  return text.empty() ? "." : text;
}

std::vector<std::uint8_t> build_query(std::uint16_t id, std::span<const std::uint8_t> qname,
                                      std::uint16_t qtype, std::size_t pad_to) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize + qname.size() + 4 + (pad_to ? pad_to + 15 : 0));
  put16(out, id);
  put16(out, 0x0100);  // standard query, recursion desired
  put16(out, 1);       // one question
  put16(out, 0);
  put16(out, 0);
  put16(out, pad_to ? 1 : 0);
  out.insert(out.end(), qname.begin(), qname.end());
  put16(out, qtype);
  put16(out, kClassIn);
  if (pad_to) {
    // Root owner, OPT type, payload size, no extended flags, then one padding
    // option: 11 bytes of record plus 4 of option header before the zeros.
    std::size_t before_padding = out.size() + 11 + 4;
    std::size_t padding = (pad_to - before_padding % pad_to) % pad_to;
    out.push_back(0);
    put16(out, kTypeOpt);
    put16(out, kEdnsPayload);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint16_t>(4 + padding));
    put16(out, kOptionPadding);
    put16(out, static_cast<std::uint16_t>(padding));
    out.insert(out.end(), padding, 0);
  }
  return out;
}

Result<std::optional<Answer>> parse_answer(std::span<const std::uint8_t> message, std::uint16_t id,
                                           std::span<const std::uint8_t> qname,
                                           std::uint16_t qtype) {
  if (message.size() < kHeaderSize) return std::optional<Answer>{};
  Reader reader(message);
  std::uint16_t reply_id = reader.read16();
  std::uint16_t flags = reader.read16();
  std::uint16_t qdcount = reader.read16();
  std::uint16_t ancount = reader.read16();
  std::uint16_t nscount = reader.read16();
  std::uint16_t arcount = reader.read16();
  if (reply_id != id || (flags & 0x8000) == 0) return std::optional<Answer>{};

  Answer answer;
  answer.rcode = static_cast<std::uint16_t>(flags & 0x000f);
  answer.truncated = (flags & 0x0200) != 0;

  std::vector<std::uint8_t> wanted = lowered(qname);
  if (qdcount > 1) return std::optional<Answer>{};
  if (qdcount == 1) {
    auto name = reader.read_name();
    if (!name) return fail(name.error());
    if (!reader.has(4)) return fail("malformed reply: cut question");
    std::uint16_t type = reader.read16();
    std::uint16_t klass = reader.read16();
    if (*name != wanted || type != qtype || klass != kClassIn) return std::optional<Answer>{};
  } else if (answer.rcode == kRcodeNoError && !answer.truncated) {
    // A reply that does not repeat the question cannot be matched to it.
    return std::optional<Answer>{};
  }
  if (answer.truncated) return std::optional<Answer>{std::move(answer)};

  // Every section is read to its end: the OPT record that completes the
  // response code stands in the last one, and a reply must end with it.
  std::vector<Record> records;
  const std::size_t total = std::size_t{ancount} + nscount + arcount;
  for (std::size_t i = 0; i < total; ++i) {
    auto owner = reader.read_name();
    if (!owner) return fail(owner.error());
    if (!reader.has(10)) return fail("malformed reply: cut record");
    Record record{std::move(*owner), reader.read16(), reader.read16(), 0, 0};
    std::uint16_t ttl_high = reader.read16();
    reader.skip(2);  // the rest of the TTL: the service keeps answers for its own fixed time
    record.rdata_length = reader.read16();
    record.rdata_offset = reader.offset();
    if (!reader.has(record.rdata_length)) return fail("malformed reply: cut record data");
    reader.skip(record.rdata_length);
    if (i >= std::size_t{ancount} + nscount) {
      if (record.type != kTypeOpt) continue;
      if (answer.edns) return fail("malformed reply: more than one OPT record");
      if (record.owner != std::vector<std::uint8_t>{0})
        return fail("malformed reply: OPT record not owned by the root");
      answer.edns = true;
      answer.rcode = static_cast<std::uint16_t>((ttl_high >> 8) << 4 | answer.rcode);
      continue;
    }
    if (i < ancount) records.push_back(std::move(record));
  }
  if (reader.offset() != message.size())
    return fail(fmt::format("malformed reply: {} bytes after the last record",
                            message.size() - reader.offset()));

  // Follow the alias chain from the asked name, link by link, wherever in the
  // answer each link stands. A name already met ends a looping chain, and the
  // bound a chain too long to be meant.
  std::vector<std::vector<std::uint8_t>> names{wanted};
  for (std::size_t next = 0; next < names.size(); ++next) {
    for (const auto& record : records) {
      if (record.type != kTypeCname || record.klass != kClassIn) continue;
      if (record.owner != names[next]) continue;
      Reader target_reader(message);
      target_reader.skip(record.rdata_offset);
      auto target = target_reader.read_name();
      if (!target) return fail(target.error());
      if (std::find(names.begin(), names.end(), *target) != names.end()) continue;
      if (names.size() > kMaxAliasLinks) return std::optional<Answer>{std::move(answer)};
      names.push_back(std::move(*target));
    }
  }

  for (const auto& record : records) {
    if (record.type != qtype || record.klass != kClassIn) continue;
    if (std::find(names.begin(), names.end(), record.owner) == names.end()) continue;
    const std::uint8_t* data = message.data() + record.rdata_offset;
    const bool room = answer.addresses.size() < kMaxAddresses;
    if (qtype == kTypeA && record.rdata_length == 4) {
      if (!room) continue;
      boost::asio::ip::address_v4::bytes_type bytes;
      std::copy(data, data + 4, bytes.begin());
      answer.addresses.emplace_back(boost::asio::ip::address_v4(bytes));
    } else if (qtype == kTypeAaaa && record.rdata_length == 16) {
      if (!room) continue;
      boost::asio::ip::address_v6::bytes_type bytes;
      std::copy(data, data + 16, bytes.begin());
      answer.addresses.emplace_back(boost::asio::ip::address_v6(bytes));
    } else {
      return fail("malformed reply: address record of the wrong size");
    }
  }
  return std::optional<Answer>{std::move(answer)};
}

std::string rcode_text(std::uint16_t rcode) {
  switch (rcode) {
    case 0:
      return "NOERROR";
    case 1:
      return "FORMERR";
    case 2:
      return "SERVFAIL";
    case 3:
      return "NXDOMAIN";
    case 4:
      return "NOTIMP";
    case 5:
      return "REFUSED";
    case kRcodeBadVers:
      return "BADVERS";
    default:
      return fmt::format("RCODE {}", rcode);
  }
}

}  // namespace ovex::privacy::wire
