/*
 * Composes, cleans and cuts file names held as UTF-8. ICU works on UTF-16, so composing and
 * cutting convert the text and back, and skip that for text that is not valid UTF-8.
 * composed_entries passes what it reads through composed_name, so a name looked up in its set must
 * be composed first.
 */
#include "app/download_name.h"

#include <dirent.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>

#include "core/text.h"

namespace ovex::app {

namespace {

// An extension longer than this is not one a program looks for; a name that
// long is cut like any other text.
constexpr std::size_t kMaxKeptExtension = 32;

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The longest start of `text` of at most `max_bytes` bytes that ends between
// two characters.
std::string whole_characters(const std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Bytes that are not UTF-8 have no characters to keep whole, so the cut falls at the limit
  // itself.
  if (!is_valid_utf8(text)) return text.substr(0, max_bytes);
  const icu::UnicodeString unicode = from_utf8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return {};
  breaks->setText(unicode);
  std::size_t bytes = 0;
  std::int32_t end = 0;
  for (std::int32_t next = breaks->next(); next != icu::BreakIterator::DONE;
       next = breaks->next()) {
    // The iterator's positions count UTF-16 units while the limit counts bytes, so each character
    // is measured in UTF-8: a composed é is one unit but two bytes.
    const std::size_t length = to_utf8(unicode.tempSubStringBetween(end, next)).size();
    if (bytes + length > max_bytes) break;
    bytes += length;
    end = next;
  }
  return to_utf8(unicode.tempSubStringBetween(0, end));
}

}  // namespace

std::string composed_name(std::string_view name) {
  // Tested first, since the conversion would replace bad bytes with U+FFFD and the name would lose
  // its own bytes.
  if (!is_valid_utf8(name)) return std::string(name);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(name);
  const icu::UnicodeString composed = nfc->normalize(from_utf8(name), status);
  if (U_FAILURE(status)) return std::string(name);
  return to_utf8(composed);
}

std::string visible_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    // C1 codes are U+0080 to U+009F, two bytes in UTF-8.
    const bool c1 = byte == 0xC2 && i + 1 < name.size() &&
                    static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1) {
      out += '_';
      // Both bytes of a C1 code become one underscore; without this step the second would stay
      // behind as a stray continuation byte.
      if (c1) ++i;
      continue;
    }
    out += name[i];
  }
  return out;
}

std::string shortened_name(const std::string& name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return name;
  const std::filesystem::path path(name);
  std::string extension = path.extension().string();
  std::string stem = path.stem().string();
  // The second test also keeps the subtraction below from wrapping. With a limit of 10,
  // "holiday-photo.jpeg" keeps ".jpeg" and has 5 bytes left for the stem, giving "holid.jpeg".
  if (extension.size() > kMaxKeptExtension || extension.size() >= max_bytes) {
    extension.clear();
    stem = name;
  }
  return whole_characters(stem, max_bytes - extension.size()) + extension;
}

std::set<std::string> composed_entries(const std::filesystem::path& directory) {
  std::set<std::string> names;
  std::unique_ptr<DIR, decltype(&closedir)> dir(opendir(directory.c_str()), closedir);
  if (!dir) return names;
  while (const dirent* entry = readdir(dir.get())) names.insert(composed_name(entry->d_name));
  return names;
}

}  // namespace ovex::app
