/*
 * Reads UUID text into 16 bytes, writes it back as lower-case text, draws random ids and hashes
 * them. Parsing picks a decoder by the length of the text alone; only when that fails is the text
 * walked a second time to word the error, so the fault finder relies on its input having been
 * refused already. The hyphenated forms lose their hyphens and then share the plain 32-digit
 * decoder.
 */
#include "core/uuid.h"

#include <fmt/format.h>
#include <sodium.h>

#include <cstring>

#include "core/text.h"

namespace ovex {

namespace {

// On false the array may already hold the bytes before the bad digit, so callers must look at the
// result first. The digits "4f" become 4 * 16 + 15 = 79.
bool decode_simple(std::string_view hex, std::array<std::uint8_t, 16>& out) {
  if (hex.size() != 32) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_value(hex[2 * i]);
    int lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

bool decode_hyphenated(std::string_view text, std::array<std::uint8_t, 16>& out) {
  if (text.size() != 36) return false;
  // Only these four places are tested. A further hyphen elsewhere leaves fewer than 32 digits, and
  // decode_simple then refuses the length.
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
  std::string hex;
  for (char c : text)
    if (c != '-') hex.push_back(c);
  return decode_simple(hex, out);
}

// Works out why a text is not a UUID, in the order a reader would notice:
// a character that cannot appear at all, then the overall shape.
std::string describe_fault(std::string_view input) {
  std::string_view body = input;
  std::size_t offset = 0;
  bool simple = true;
  // The size test also keeps front() and back() away from an empty text.
  if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
    body = input.substr(1, input.size() - 2);
    offset = 1;
    simple = false;
  } else if (input.starts_with("urn:uuid:")) {
    body = input.substr(9);
    offset = 9;
    simple = false;
  }

  std::size_t hyphens = 0;
  std::size_t group_ends[4] = {0, 0, 0, 0};
  for (std::size_t index = 0; index < body.size();) {
    unsigned char byte = static_cast<unsigned char>(body[index]);
    if (byte >= 0x80) {
      // Name the whole multi-byte character, not its first byte.
      std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      return fmt::format(
          "invalid character: expected an optional prefix of `urn:uuid:` followed by "
          "[0-9a-fA-F-], found `{}` at {}",
          body.substr(index, length), index + offset + 1);
    }
    if (byte == '-') {
      // Hyphens past the fourth are counted but not stored: six of them are reported as seven
      // groups.
      if (hyphens < 4) group_ends[hyphens] = index;
      ++hyphens;
    } else if (hex_value(static_cast<char>(byte)) < 0) {
      return fmt::format(
          "invalid character: expected an optional prefix of `urn:uuid:` followed by "
          "[0-9a-fA-F-], found `{}` at {}",
          static_cast<char>(byte), index + offset + 1);
    }
    ++index;
  }

  // A bare run of 31 digits is told its length; the same run in braces has the group count 1
  // reported instead.
  if (hyphens == 0 && simple)
    return fmt::format("invalid length: expected length 32 for simple format, found {}",
                       input.size());
  if (hyphens != 4) return fmt::format("invalid group count: expected 5, found {}", hyphens + 1);

  // Offsets of the groups in the 36-character form. The hyphen closing a group stands one before
  // the next start: 8, 13, 18 and 23.
  constexpr std::size_t starts[5] = {0, 9, 14, 19, 24};
  constexpr std::size_t lengths[5] = {8, 4, 4, 4, 12};
  for (std::size_t group = 0; group < 4; ++group) {
    // The first misplaced hyphen names the group. With seven leading digits the hyphen is at 7
    // instead of 8, giving group 0, expected 8, found 7.
    if (group_ends[group] != starts[group + 1] - 1) {
      std::size_t begin = group == 0 ? 0 : group_ends[group - 1] + 1;
      return fmt::format("invalid group length in group {}: expected {}, found {}", group,
                         lengths[group], group_ends[group] - begin);
    }
  }
  // All four hyphens are in place here, so in a refused text only the last group can be wrong.
  return fmt::format("invalid group length in group 4: expected 12, found {}",
                     body.size() - (group_ends[3] + 1));
}

}  // namespace

Uuid Uuid::new_v4() {
  // A function static is initialised once even with several threads calling, so libsodium is set
  // up before the first random bytes are drawn.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::array<std::uint8_t, 16> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  // The high four bits become version 4 (0xAB turns into 0x4B); the next line sets the top two
  // bits of byte 8 to binary 10 (0xFF turns into 0xBF).
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  return Uuid(bytes);
}

Result<Uuid> Uuid::parse(std::string_view text) {
  std::array<std::uint8_t, 16> bytes{};
  bool ok = false;
  // 38 is the hyphenated form plus two braces, 45 the same form after the nine characters of the
  // prefix.
  switch (text.size()) {
    case 32:
      ok = decode_simple(text, bytes);
      break;
    case 36:
      ok = decode_hyphenated(text, bytes);
      break;
    case 38:
      ok =
          text.front() == '{' && text.back() == '}' && decode_hyphenated(text.substr(1, 36), bytes);
      break;
    case 45:
      ok = text.starts_with("urn:uuid:") && decode_hyphenated(text.substr(9), bytes);
      break;
    default:
      break;
  }
  if (ok) return Uuid(bytes);
  return fail(describe_fault(text));
}

std::string Uuid::to_string() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes_[i] >> 4]);
    out.push_back(digits[bytes_[i] & 0x0F]);
  }
  return out;
}

bool Uuid::is_nil() const {
  for (auto b : bytes_)
    if (b != 0) return false;
  return true;
}

}  // namespace ovex

std::size_t std::hash<ovex::Uuid>::operator()(const ovex::Uuid& id) const noexcept {
  std::uint64_t a, b;
  std::memcpy(&a, id.bytes().data(), 8);
  std::memcpy(&b, id.bytes().data() + 8, 8);
  // Multiplying one half first keeps an id with two equal halves from cancelling to zero in the
  // exclusive or.
  return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
}
