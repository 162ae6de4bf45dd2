/*
 * Answers a request for a named domain by asking the name service for its address and returning a
 * page that redirects there. The address is first completed to a full web URL and checked; if the
 * lookup or the check fails, a built-in page is chosen from the request path instead. The portal's
 * own host names are answered before any lookup.
 */
#include "protocol/zdomain.h"

#include <optional>

#include "protocol/request_parts.h"
#include "protocol/static_pages.h"
#include "zns/zns_client.h"

namespace ovex::protocol {

namespace {

// Chooses by the route key of the path, not by the host; names are matched exactly, including
// letter case.
std::string fallback_page(std::string_view route) {
  if (route.empty() || route == "home" || route == "portal") return generate_zdomain_welcome();
  if (route == "ovex" || route == "ovex.z") return generate_ovex_portal();
  if (route == "zmail" || route == "zmail.z") return generate_zmail_portal();
  if (route == "store.z") return generate_zapp_store();
  if (route == "native.z") return generate_zapp_builder();
  return generate_zdomain_404();
}

bool is_absolute_web_address(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else {
    return false;
  }
  auto host_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, host_end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (authority.empty()) return false;
  // Runs over the whole address, path and query included, not just the host.
  for (unsigned char c : url) {
    // Spaces and control characters do not belong in an address.
    if (c <= 0x20 || c == 0x7F) return false;
  }
  std::string_view host = authority;
  if (host.starts_with('[')) {
    auto close = host.find(']');
    // A closing bracket at index 1 means "[]", a literal with nothing in it.
    if (close == std::string_view::npos || close == 1) return false;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return false;
    host = host.substr(0, close + 1);
    // From here on, authority holds only what follows the host: nothing, or ":" and the port. Both
    // branches leave it so for the port check below.
    authority = after;
  } else {
    auto colon = host.find(':');
    authority = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
    host = host.substr(0, colon);
    if (host.empty()) return false;
    for (unsigned char c : host) {
      // Bytes from 0x80 up are let through, so a host written in UTF-8 passes.
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '%' || c >= 0x80;
      if (!ok) return false;
    }
  }
  if (authority.starts_with(':')) {
    std::string_view port = authority.substr(1);
    // The length limit comes before the conversion, so stoul cannot overflow: "65535" passes,
    // "65536" fails, and an empty port after the colon is accepted.
    if (port.size() > 5) return false;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
    }
    if (!port.empty() && std::stoul(std::string(port)) > 65535) return false;
  }
  return true;
}

}  // namespace

// The target lands inside a quoted attribute, hence the escaping; the refresh delay of 0 makes the
// browser move on at once.
std::string generate_zdomain_redirect(std::string_view target) {
  const std::string s20(20, ' ');
  const std::string s16(16, ' ');
  return "\n" + s20 + "<!DOCTYPE html>\n" + s20 + "<html>\n" + s20 +
         "<head><meta http-equiv=\"refresh\" content=\"0; url=" + escape_html(target) +
         "\"></head>\n" + s20 + "<body>Redirecting to Lattice Domain...</body>\n" + s20 +
         "</html>\n" + s16;
}

std::optional<std::string> redirect_target(std::string_view cip) {
  std::string target = cip.starts_with("http") ? std::string(cip) : "https://" + std::string(cip);
  if (!is_absolute_web_address(target)) return std::nullopt;
  return target;
}

boost::asio::awaitable<std::string> handle_zdomain_protocol(std::string host, std::string path,
                                                            zns::ZnsSettings settings) {
  if (host == "ovex" || host == "ovex.z") co_return generate_ovex_portal();
  // This view points into path, a by-value parameter kept in the coroutine frame, so it stays
  // valid across the co_await below.
  auto route = route_key(path);
  const zns::ZnsClient client(std::move(settings), std::nullopt);
  // The host arrives as the URI wrote it; the service knows names, not escapes.
  auto answer = co_await client.resolve(percent_decode(host));
  // A failed call, an unsuccessful answer, a missing address and a refused one all end in the same
  // fallback page.
  if (answer && answer->success && answer->cip) {
    if (auto target = redirect_target(*answer->cip)) co_return generate_zdomain_redirect(*target);
  }
  co_return fallback_page(route);
}

}  // namespace ovex::protocol
