#pragma once

// The DNS message format (RFC 1035) as far as address lookups need it: one question
// out, the address records of the answer (after any CNAME chain) back.

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ovex::privacy::wire {

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeCname = 5;
inline constexpr std::uint16_t kTypeAaaa = 28;
inline constexpr std::uint16_t kTypeOpt = 41;
inline constexpr std::uint16_t kClassIn = 1;

inline constexpr std::uint16_t kRcodeNoError = 0;
inline constexpr std::uint16_t kRcodeFormErr = 1;
inline constexpr std::uint16_t kRcodeServFail = 2;
inline constexpr std::uint16_t kRcodeNxDomain = 3;
// The first of the extended codes, which only an OPT record can carry (RFC 6891).
inline constexpr std::uint16_t kRcodeBadVers = 16;

// A host name in wire form: length-prefixed labels ending with the root label.
// Names with characters outside ASCII are turned into their IDNA (UTS 46) form;
// a trailing dot is accepted and means the same name. A text longer than 1 KiB
// is refused before it is mapped.
Result<std::vector<std::uint8_t>> encode_name(std::string_view name);

// Dotted text of a wire-form name, for messages ("example.com.").
std::string name_text(std::span<const std::uint8_t> wire_name);

// A recursive query (RD set) for one name and type. With `pad_to` > 0 an EDNS(0)
// record is added whose padding option brings the message length to a multiple
// of `pad_to`, so that names of different length look alike on an encrypted link.
std::vector<std::uint8_t> build_query(std::uint16_t id, std::span<const std::uint8_t> qname,
                                      std::uint16_t qtype, std::size_t pad_to = 0);

// The longest alias chain followed from the asked name, in links; the
// addresses of a longer chain's end are not taken.
inline constexpr std::size_t kMaxAliasLinks = 64;

struct Answer {
  // The whole response code: the header's four bits and, when the reply has
  // an OPT record, the eight above them that the record carries.
  std::uint16_t rcode = 0;
  bool truncated = false;
  // Whether the reply carried an OPT record, i.e. whether the server speaks EDNS.
  bool edns = false;
  // Addresses of the asked type owned by the name or a name it is an alias of,
  // in answer order; the first 32 of them.
  std::vector<boost::asio::ip::address> addresses;
};

// Reads a reply. Answers std::nullopt when the message is not the reply to this
// query (another id, not a response, another question), so that callers can keep
// waiting for the right one; malformed replies are an error, and so is a reply
// with bytes after its last record (except a truncated one, which may be cut).
Result<std::optional<Answer>> parse_answer(std::span<const std::uint8_t> message, std::uint16_t id,
                                           std::span<const std::uint8_t> qname,
                                           std::uint16_t qtype);

std::string rcode_text(std::uint16_t rcode);

}  // namespace ovex::privacy::wire
