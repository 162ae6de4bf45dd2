/*
 * Parses absolute URL text into a ParsedUrl, following the state machine of the WHATWG URL
 * Standard without a base URL, and writes it back with href. parse_url walks the cleaned input one
 * byte at a time, collects text in a buffer and hands finished hosts to parse_host, which chooses
 * between IPv6, IPv4, domain and opaque forms. Components are stored already percent-encoded and
 * normalised, so href only joins them. Whether the scheme is special decides much of the way:
 * slashes, host rules, default ports and query encoding. The first error ends the parse.
 */
#include "core/url_parser.h"

#include <unicode/bytestream.h>
#include <unicode/idna.h>
#include <unicode/uidna.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "core/text.h"

namespace ovex {

namespace {

using Fail = std::unexpected<UrlError>;

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Callers test is_hex first: any other byte would fall through to the last line and give a
// meaningless number, not an error.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Percent-encode sets, as byte predicates over UTF-8 (every byte above 0x7E is
// in every set, so multi-byte characters are encoded byte by byte).
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// '%' is in none of the sets, so escapes already in the input pass through unchanged and encoding
// a text twice gives the same result as encoding it once.
bool in_set(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  auto fragment = [&] { return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`'; };
  auto query = [&] { return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>'; };
  auto path = [&] { return query() || b == '?' || b == '^' || b == '`' || b == '{' || b == '}'; };
  switch (set) {
    case EncodeSet::C0Control:
      // The range test at the top has already caught the bytes this set covers.
      return false;
    case EncodeSet::Fragment:
      return fragment();
    case EncodeSet::Query:
      return query();
    case EncodeSet::SpecialQuery:
      return query() || b == '\'';
    case EncodeSet::Path:
      return path();
    case EncodeSet::Userinfo:
      return path() || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
             (b >= '[' && b <= '^') || b == '|';
  }
  return true;
}

// Appends to out, so callers can feed it a single byte at a time; the byte 0xC3 becomes "%C3",
// with upper-case digits.
void encode_into(std::string& out, std::string_view bytes, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (in_set(b, set)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += ch;
    }
  }
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  // "file" is named separately because it is special but has no default port.
  return scheme == "file" || default_port(scheme).has_value();
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Applied to a host after decoding, so a '%' found here came from an escaped one: "a%2541" decodes
// to "a%41" and is refused.
bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 -----------------------------------------------------------------

// A part of a dotted address in decimal, octal ("0" prefix) or hex ("0x");
// values past 2^32 are clamped, as anything that large is refused anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part is no number, which makes "1..2" fail in parse_ipv4.
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    // A bare "0x" leaves no digits behind and reads as 0.
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    // A lone "0" is too short to get here and stays decimal. "010" reads as 8, while "08" fails on
    // its second digit.
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16 && is_hex(c))
      digit = hex_value(c);
    else if (radix == 10 && is_digit(c))
      digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      digit = c - '0';
    else
      return std::nullopt;
    value = value * radix + digit;
    // The clamp sits above the largest limit parse_ipv4 uses, 2^32, so a clamped value still fails
    // there, and the next multiplication cannot overflow.
    if (value > (1ull << 33)) value = 1ull << 33;
  }
  return value;
}

// The result has at least one part, even for empty text, so callers may use back() unchecked. The
// parts are views into s and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// counts.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone are enough, even when they form no valid number: "a.09" is sent to parse_ipv4 and
  // refused there, not accepted as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, where the last one fills all the bytes the others leave. "127.1"
// gives 127 and 1; the limit for the last is 2^24, and the sum 1 + (127 << 24) prints as
// 127.0.0.1.
Result<std::string, UrlError> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Fail(UrlError::InvalidIpv4Address);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return Fail(UrlError::InvalidIpv4Address);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return Fail(UrlError::InvalidIpv4Address);
  // With n parts the last spans 5 - n bytes: a single part may reach 2^32 - 1, the fourth of four
  // only 255.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Fail(UrlError::InvalidIpv4Address);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                     (address >> 8) & 0xFF, address & 0xFF);
}

// ---- IPv6 -----------------------------------------------------------------

Result<std::string, UrlError> parse_ipv6(std::string_view in) {
  // Pieces start at zero, and both "::" and the embedded IPv4 form rely on that.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  // Index of the first piece after "::", unset while none has been seen.
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Gives -1 past the end, so looking ahead needs no bounds check.
  auto at = [&](std::size_t i) -> int { return i < in.size() ? in[i] : -1; };
  const auto bad = Fail(UrlError::InvalidIpv6Address);

  // A leading colon is valid only as part of "::". Piece 0 then stays zero and counts as one of
  // the compressed pieces.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    // All eight pieces are filled, so whatever follows is one too many; this also keeps the writes
    // below inside the array.
    if (piece == 8) return bad;
    if (at(p) == ':') {
      // The colon after a piece is consumed with that piece, so one found here completes a "::". A
      // second would leave the number of zeros on each side undecided.
      if (compress) return bad;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_hex(static_cast<char>(at(p)))) {
      value = value * 16 + hex_value(static_cast<char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad;
      // The digits just read as hex are the first decimal number of an IPv4 tail, so step back and
      // read them again.
      p -= length;
      // The tail fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return bad;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return bad;
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return bad;
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!v4)
            v4 = number;
          else if (*v4 == 0)
            return bad;
          else
            v4 = *v4 * 10 + number;
          if (*v4 > 255) return bad;
          ++p;
        }
        // Two numbers share one piece: 192 and then 168 give 192 * 0x100 + 168, or 0xC0A8. The
        // index moves on after the second and the fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad;
      // The inner loop ran to the end of the input, so an IPv4 tail can only come last.
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon may not end the address: "1:" fails, while "1::" still has its second colon
      // to read.
      if (at(p) == -1) return bad;
    } else if (at(p) != -1) {
      return bad;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first. For "::1" piece is 2 and compress is
    // 1, so one swap exchanges address[1] with address[7] and the zeros fill the gap.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad;
  }

  // Serialise, compressing the first longest run of two or more zero pieces.
  std::optional<std::size_t> run_start;
  // Starting at 1 keeps a single zero piece from being shortened.
  std::size_t run_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > run_length) {
      run_start = i;
      run_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (run_start && *run_start == i) {
      // A piece before the run has already written its own colon, so one more completes "::"; at
      // the start both are needed.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- Domains --------------------------------------------------------------

const icu::IDNA& uts46() {
  static std::once_flag once;
  static std::unique_ptr<icu::IDNA> idna;
  // Threads that arrive together wait for one construction, and later calls reuse the instance.
  std::call_once(once, [] {
    UErrorCode status = U_ZERO_ERROR;
    idna.reset(icu::IDNA::createUTS46Instance(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                                  UIDNA_NONTRANSITIONAL_TO_ASCII |
                                                  UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                              status));
    // No domain can be converted without the instance, so the process stops here and callers can
    // use the reference unchecked.
    if (U_FAILURE(status) || !idna) std::abort();
  });
  return *idna;
}

// Maps a domain to its lower-case ASCII form, with Punycode for other scripts: "Bücher.de" becomes
// "xn--bcher-kva.de". Empty labels are tolerated as well, so "a..b" passes; parse_host refuses a
// result that is wholly empty.
Result<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  // Hyphen placement and DNS lengths are not checked by URL parsing.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  icu::IDNAInfo info;
  UErrorCode status = U_ZERO_ERROR;
  // parse_host limits the raw host first and percent decoding cannot lengthen it, so the size fits
  // int32_t.
  uts46().nameToASCII_UTF8(icu::StringPiece(domain.data(), static_cast<int32_t>(domain.size())),
                           sink, info, status);
  // ICU reports a failed call through status but problems in the name itself through info, so both
  // need checking.
  if (U_FAILURE(status) || (info.getErrors() & ~kIgnored) != 0) return Fail(UrlError::IdnaError);
  return out;
}

// Hosts of non-special schemes are neither decoded, lower-cased nor read as IPv4. An empty host is
// accepted, and '%' is kept.
Result<std::string, UrlError> parse_opaque_host(std::string_view input) {
  for (char c : input)
    if (forbidden_host_char(static_cast<unsigned char>(c)))
      return Fail(UrlError::InvalidDomainCharacter);
  std::string out;
  encode_into(out, input, EncodeSet::C0Control);
  return out;
}

// The order of steps matters. Decoding and domain mapping can both produce characters that were
// not in the input, so the forbidden characters and the IPv4 form are checked on the result:
// "a%2Fb" becomes "a/b" and is refused.
Result<std::string, UrlError> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // For a lone "[" the last byte is the bracket itself, so it fails here and the length below
    // cannot wrap around.
    if (input.back() != ']' || input.size() < 2) return Fail(UrlError::InvalidIpv6Address);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) return parse_opaque_host(input);
  // Checked before decoding and ICU, so an oversized host costs no conversion.
  if (input.size() > kMaxRawHostBytes) return Fail(UrlError::HostTooLong);
  const std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ascii->empty()) return Fail(UrlError::EmptyHost);
  for (char c : *ascii)
    if (forbidden_domain_char(static_cast<unsigned char>(c)))
      return Fail(UrlError::InvalidDomainCharacter);
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- Paths ----------------------------------------------------------------

bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Escaped dots count as dots, in either case. Path encoding leaves '%' alone, so the segment still
// holds the escape as typed.
bool is_single_dot(std::string_view s) {
  return s == "." || equals_ci(s, "%2e");
}
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ci(s, ".%2e") || equals_ci(s, "%2e.") || equals_ci(s, "%2e%2e");
}
bool is_windows_drive_letter(std::string_view s) {
  // '|' is accepted in place of the colon on input; the Path state rewrites it to ':' when it
  // stores the segment.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// Steps of the parser in parse_url. Each run of a state sees one character or the end of the
// input, and a state that ends on a character belonging to the next one steps the pointer back so
// that it is seen again.
enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

std::string_view describe(UrlError error) {
  switch (error) {
    case UrlError::EmptyHost:
      return "empty host";
    case UrlError::IdnaError:
      return "invalid international domain name";
    case UrlError::InvalidPort:
      return "invalid port number";
    case UrlError::InvalidIpv4Address:
      return "invalid IPv4 address";
    case UrlError::InvalidIpv6Address:
      return "invalid IPv6 address";
    case UrlError::InvalidDomainCharacter:
      return "invalid domain character";
    case UrlError::RelativeUrlWithoutBase:
      return "relative URL without a base";
    case UrlError::HostTooLong:
      return "host longer than 4096 bytes";
    case UrlError::TooLong:
      return "URLs longer than 2 MiB are not supported";
  }
  // Reached only for a value that matches none of the enumerators above.
  return "invalid URL";
}

std::string ParsedUrl::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  if (opaque_path) {
    out += path.empty() ? "" : path.front();
  } else {
    // Without this a path starting with an empty segment would print as "//x" and be read back as
    // a host. For the segments "" and "x" it writes "/.//x", which parses to the same path.
    if (!host && path.size() > 1 && path.front().empty()) out += "/.";
    for (const auto& segment : path) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<ParsedUrl, UrlError> parse_url(std::string_view raw) {
  // Tested on the raw text, before trimming or copying.
  if (raw.size() > kMaxUrlBytes) return Fail(UrlError::TooLong);

  // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
  std::size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string input;
  input.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') input += raw[i];

  ParsedUrl url;
  State state = State::SchemeStart;
  // Text collected for the component being read. States clear it when done, except FileHost when
  // it finds a drive letter.
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Set once the scheme is known, and from then on a backslash can stand for a slash.
  bool special = false;
  const auto n = static_cast<std::ptrdiff_t>(input.size());

  // The pointer may stand one past the end, where c is EOF (-1); a state that
  // steps back sees the same position again on the next run.
  for (std::ptrdiff_t p = 0;; ++p) {
    // The cast to unsigned keeps bytes above 0x7F from becoming negative and being mistaken for
    // the end.
    const int c = p >= 0 && p < n ? static_cast<unsigned char>(input[p]) : -1;
    auto remaining_starts_with = [&](std::string_view s) {
      // The bound keeps substr from throwing when the pointer already stands at the end.
      return p + 1 <= n && std::string_view(input).substr(p + 1).starts_with(s);
    };
    auto is_end_of_authority = [&] {
      return c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\');
    };
    switch (state) {
      case State::SchemeStart:
        if (c != -1 && is_alpha(static_cast<char>(c))) {
          buffer += lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          return Fail(UrlError::RelativeUrlWithoutBase);
        }
        break;

      case State::Scheme:
        if (c != -1 && (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) ||
                        c == '+' || c == '-' || c == '.')) {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = buffer;
          buffer.clear();
          special = is_special(url.scheme);
          // Tested before special, which is also true for "file" and would send it the wrong way.
          if (url.scheme == "file") {
            state = State::File;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with("/")) {
            state = State::PathOrAuthority;
            // Consumes the first slash, so PathOrAuthority looks at the one that may follow it.
            ++p;
          } else {
            // A form such as "mailto:a@b": the rest is one string, kept in a single path element
            // and not split at slashes.
            url.opaque_path = true;
            url.path.emplace_back();
            state = State::OpaquePath;
          }
        } else {
          // Without a base there is nothing a scheme-less text could be relative to.
          return Fail(UrlError::RelativeUrlWithoutBase);
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with("/"))
          ++p;
        else
          --p;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier '@' was part of the credentials after all: in "a@b@c" the second one turns
          // "b" into "%40b", giving the user name "a%40b" and the host "c".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first colon separates name from password; later ones are encoded, so
            // "u:p:q@h" has the password "p%3Aq".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_into(password_token_seen ? url.password : url.username, std::string_view(&b, 1),
                        EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (is_end_of_authority()) {
          if (at_sign_seen && buffer.empty()) return Fail(UrlError::EmptyHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // Inside brackets a colon belongs to an IPv6 address and does not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return Fail(UrlError::EmptyHost);
          auto host = parse_host(buffer, special);
          if (!host) return Fail(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (is_end_of_authority()) {
          // Leaves the delimiter for PathStart, which has to tell a path from a query or a
          // fragment.
          --p;
          if (special && buffer.empty()) return Fail(UrlError::EmptyHost);
          auto host = parse_host(buffer, special);
          if (!host) return Fail(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (c != -1 && is_digit(static_cast<char>(c))) {
          buffer += static_cast<char>(c);
        } else if (is_end_of_authority()) {
          if (!buffer.empty()) {
            unsigned long value = 0;
            // The cap stops a long run of digits from overflowing and still lies above 65535.
            // Leading zeros do no harm: "0080" is 80.
            for (char d : buffer) value = std::min<unsigned long>(value * 10 + (d - '0'), 70000);
            if (value > 65535) return Fail(UrlError::InvalidPort);
            // For a scheme without a default port the optional is empty and equals no value, so
            // the port is kept.
            if (default_port(url.scheme) == value)
              url.port.reset();
            else
              url.port = static_cast<std::uint16_t>(value);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return Fail(UrlError::InvalidPort);
        }
        break;

      case State::File:
        // A file URL has a host from the start, empty unless FileHost reads another.
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter is the first path segment; the buffer carries it there.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, true);
            if (!host) return Fail(host.error());
            url.host = *host == "localhost" ? "" : std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != -1) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == -1 || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(buffer)) {
            if (!url.path.empty() && !(url.scheme == "file" && url.path.size() == 1 &&
                                       is_normalized_windows_drive_letter(url.path.front())))
              url.path.pop_back();
            // With no slash after the dots, an empty last segment keeps the trailing slash:
            // "/a/b/.." becomes "/a/".
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            // A drive letter is normalised; the host before it stays.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            // Empty segments are stored too, so "/a//b" keeps its double slash.
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          char ch = static_cast<char>(c);
          encode_into(buffer, std::string_view(&ch, 1), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is escaped: left bare
          // it would end the path, and be trimmed when the address is read
          // again without them.
          url.path.front() +=
              remaining_starts_with("?") || remaining_starts_with("#") ? "%20" : " ";
        } else if (c != -1) {
          char ch = static_cast<char>(c);
          encode_into(url.path.front(), std::string_view(&ch, 1), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == -1 || c == '#') {
          // The whole query is encoded once its end is reached; special schemes also escape the
          // apostrophe.
          encode_into(*url.query, buffer, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        if (c != -1) {
          char ch = static_cast<char>(c);
          // A further '#' is in no encode set and stays as part of the fragment.
          encode_into(*url.fragment, std::string_view(&ch, 1), EncodeSet::Fragment);
        }
        break;
    }
    // A state that stepped back at the end leaves p below n, so the loop goes round again and the
    // next state also sees the end. The parse is over only when a state has accepted it.
    if (p >= n) break;
  }
  return url;
}

// Wraps parse_url for callers that want a readable message in place of an error code.
Result<ParsedUrl> parse_absolute_url(std::string_view input) {
  auto url = parse_url(input);
  if (!url) return fail("Invalid URL: " + std::string(describe(url.error())));
  return std::move(*url);
}

bool is_blocked_port(const ParsedUrl& url) {
  // The Fetch Standard's list of bad ports, in ascending order.
  static constexpr std::uint16_t kBadPorts[] = {
      0,    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,
      37,   42,   43,   53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,
      110,  111,  113,  115,  117,  119,  123,  135,  137,  139,  143,  161,  179,  389,
      427,  465,  512,  513,  514,  515,  526,  530,  531,  532,  540,  548,  554,  556,
      563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659, 4045,
      4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};
  // An unset port stands for the scheme's default, and neither 80 nor 443 is in the list.
  if (!url.port) return false;
  const std::string& s = url.scheme;
  // Other schemes are reported as not blocked, whatever their port.
  if (s != "http" && s != "https" && s != "ws" && s != "wss") return false;
  // The search needs the list sorted; a port added out of order could be missed.
  return std::binary_search(std::begin(kBadPorts), std::end(kBadPorts), *url.port);
}

}  // namespace ovex
