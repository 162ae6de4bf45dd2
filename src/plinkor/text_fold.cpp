/*
 * Lower-cases text and looks for a substring in it; the search folds only the text, so its query
 * must arrive already folded.
 */
#include "plinkor/text_fold.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace ovex::plinkor {

std::string fold_lower(std::string_view text) {
  // Plain ASCII folds byte by byte; ICU is needed only beyond it.
  bool ascii = true;
  for (unsigned char c : text)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps results independent of the machine's settings: Turkish rules would turn
  // `I` into a dotless i, unlike the ASCII path above.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool folded_contains(std::string_view text, std::string_view folded_query) {
  if (folded_query.empty()) return true;
  return fold_lower(text).find(folded_query) != std::string::npos;
}

}  // namespace ovex::plinkor
