/*
 * Routes a request for a built-in scheme to the handler that makes its page, and wraps the result
 * as a Response. The scheme table says which of two paths applies: answer_in_place does the whole
 * job at once, while prepare_task first copies what is needed out of the request and
 * scheme_response_task later builds the page from that copy. Both paths take the page path through
 * page_path, and both turn a handler's error or an unknown scheme into a failure response. The
 * table's flags and the branches of the two answering functions must agree.
 */
#include "protocol/dispatch.h"

#include "protocol/live_pages.h"
#include "protocol/plinkor_resources.h"
#include "protocol/request_parts.h"
#include "protocol/static_pages.h"
#include "protocol/zdomain.h"

namespace ovex::protocol {

namespace {

// A scheme marked true needs a branch in answer_in_place, one marked false a branch in
// scheme_response_task; on the wrong path it would end as "Unknown scheme". The array's size is
// also part of built_in_schemes' return type, so adding a scheme changes the header too.
constexpr std::array<SchemeInfo, 17> kSchemes{{
    {"internal", true},
    {"zmail", false},
    {"system", false},
    {"plinkor", false},
    {"plinkor-asset", true},
    {"oxmir", false},
    {"neural", false},
    {"zapp", false},
    {"synaptra", false},
    {"dunmarsh", false},
    {"zdomain", false},
    {"lattice", false},
    {"vdxlin", true},
    {"vdxpress", true},
    {"httz", false},
    {"httzs", false},
    {"nimbrel", true},
}};

std::string returning_line(std::string_view scheme, const std::string& page) {
  return "[Protocol Handler] " + std::string(scheme) + ":// returning " +
         std::to_string(page.size()) + " bytes";
}

std::string called_line(std::string_view scheme, const std::string& path) {
  return "[Protocol Handler] " + std::string(scheme) + ":// called with path: " + path;
}

// The host of a zdomain, httz or httzs address is a name of the name system,
// not a page: httzs://search.z is the lattice start page, shown for that name.
// A plinkor address serves the same community page for every route; its host
// is the page's own business (localhost keeps the sample feed on).
std::string page_path(std::string_view scheme, std::string_view uri) {
  if (scheme == "zdomain" || scheme == "httz" || scheme == "httzs" || scheme == "plinkor")
    return extract_path(uri);
  return extract_page_path(uri);
}

Response from(Result<std::string> page) {
  return page ? page_utf8(std::move(*page)) : failure(std::move(page.error()));
}

}  // namespace

const std::array<SchemeInfo, 17>& built_in_schemes() {
  return kSchemes;
}

// Names are compared exactly, so "HTTZ" is not found. The result points into the static table and
// stays valid for the whole run; it is null for an unknown name.
const SchemeInfo* find_scheme(std::string_view name) {
  for (const auto& info : kSchemes) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

Response answer_in_place(std::string_view scheme, const Request& request,
                         const Environment& environment) {
  const auto& out = environment.output;
  // Assets leave before the path is taken, so no call line is written here for them.
  if (scheme == "plinkor-asset") return plinkor_asset_response(request, environment);
  std::string path = page_path(scheme, request.uri);
  out.line(called_line(scheme, path));
  if (scheme == "internal") {
    // Without a resource directory the handler receives an empty path in its place.
    const auto installed = environment.resource_dir.value_or(std::filesystem::path());
    return from(handle_internal_protocol(path, environment.working_dir, installed));
  }
  std::string page;
  if (scheme == "vdxlin") {
    page = handle_vdxlin_protocol(path);
  } else if (scheme == "vdxpress") {
    page = handle_vdxpress_protocol(path);
  } else if (scheme == "nimbrel") {
    page = handle_nimbrel_protocol(path);
  } else {
    return failure("Unknown scheme: " + std::string(scheme));
  }
  // The size has to be logged before the next line moves the page away.
  out.line(returning_line(scheme, page));
  return page_plain(std::move(page));
}

PreparedRequest prepare_task(std::string_view scheme, const Request& request,
                             const Environment& environment) {
  PreparedRequest prepared{std::string(scheme), {}, {}};
  // httzs is absent because its host is not passed on: the lattice handler gets the path alone.
  if (scheme == "zdomain" || scheme == "httz") prepared.host = extract_host(request.uri);
  prepared.path = page_path(scheme, request.uri);
  const auto& out = environment.output;
  // The other task schemes write no call line at this point.
  if (scheme == "system" || scheme == "lattice" || scheme == "httzs") {
    out.line(called_line(scheme, prepared.path));
  } else if (scheme == "httz") {
    out.line("[Protocol Handler] httz:// called for " + prepared.host + prepared.path);
  }
  return prepared;
}

// The parameters are taken by value so that they live in the coroutine's frame: the prepared
// strings and both shared pointers last through every suspension, even if the caller has let go of
// its own.
boost::asio::awaitable<Response> scheme_response_task(
    PreparedRequest request, std::shared_ptr<plinkor::AppState> state,
    std::shared_ptr<const Environment> environment) {
  // This refers into the request, so the branches move out only the path and the host. Moving the
  // whole request would spoil the later comparisons and log lines.
  const auto& scheme = request.scheme;
  const auto& out = environment->output;
  if (scheme == "zmail") co_return page_utf8(generate_zmail_portal());
  if (scheme == "system") {
    auto page = co_await handle_system_protocol(std::move(request.path), state);
    if (!page) co_return failure(std::move(page.error()));
    co_return system_page(std::move(*page));
  }
  if (scheme == "plinkor") {
    auto page = co_await handle_plinkor_protocol(std::move(request.path), environment, state);
    out.line(returning_line(scheme, page));
    co_return page_utf8(std::move(page));
  }
  if (scheme == "oxmir") co_return from(handle_oxmir_protocol(request.path, out));
  if (scheme == "neural" || scheme == "synaptra") {
    co_return from(co_await handle_synaptra_protocol(std::move(request.path), state));
  }
  if (scheme == "zapp") co_return page_utf8(handle_zapp_protocol(request.path));
  if (scheme == "dunmarsh") {
    co_return from(co_await handle_dunmarsh_protocol(std::move(request.path), state));
  }
  if (scheme == "zdomain" || scheme == "httz") {
    co_return page_utf8(co_await handle_zdomain_protocol(
        std::move(request.host), std::move(request.path), environment->zns));
  }
  if (scheme == "lattice" || scheme == "httzs") {
    auto page = co_await handle_lattice_protocol(std::move(request.path), state);
    // httzs shares the page but not this line. As above, the size is read before the page is
    // moved.
    if (scheme == "lattice") out.line(returning_line(scheme, page));
    co_return page_utf8(std::move(page));
  }
  co_return failure("Unknown scheme: " + scheme);
}

}  // namespace ovex::protocol
