#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/result.h"

typedef struct _GBytes GBytes;
typedef struct _JSCValue JSCValue;

namespace ovex::shell {

// A page's text as the UTF-8 bytes the engine made of it, held without a
// further copy.
class PageText {
 public:
  explicit PageText(GBytes* bytes) : bytes_(bytes) {}
  PageText(PageText&& other) noexcept;
  PageText(const PageText&) = delete;
  PageText& operator=(const PageText&) = delete;
  ~PageText();
  std::string_view view() const;

 private:
  GBytes* bytes_;
};

// A string member of a script object of at most `max_bytes` UTF-8 bytes, or
// none when the member is not a string. Its length is looked at before any of
// it is copied: a string of more UTF-16 units than that has more bytes too,
// and is refused unread.
Result<std::optional<PageText>> bounded_string_property(JSCValue* object, const char* name,
                                                        std::size_t max_bytes);

}  // namespace ovex::shell
