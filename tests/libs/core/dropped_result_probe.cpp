// Calls that answer one of the house's result types, one case each. As built,
// every case reads its result. Compiled again with -DOVEX_DROP="<case>" (see
// dropped_result_compile.cmake), that case throws its result away ("*": every
// case does), and the house's warning flags must turn each drop into a compile
// error: no error type of the house can be dropped in silence.
//
// The probe is only compiled, never run; the calls need not make sense.
#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "browser_data/chrome_files.h"
#include "browser_data/file_io.h"
#include "core/bounded_file.h"
#include "core/http_client.h"
#include "core/result.h"
#include "core/url_parser.h"
#include "db/api_error.h"
#include "db/schema.h"
#include "db/store.h"
#include "latticefs/lattice_fs.h"
#include "plinkor/zulip/client.h"
#include "privacy/zvpn/proxy/http1_framing.h"

#ifndef OVEX_DROP
#define OVEX_DROP ""
#endif

namespace {

template <std::size_t N>
struct CaseName {
  char text[N];
  constexpr CaseName(const char (&name)[N]) { std::copy_n(name, N, text); }
};

// Reads what `call` answers, or drops it when this is the case being dropped.
// The dropped branch is only instantiated for that case, so no other case is
// compiled dropping its result.
template <CaseName name, class Call>
void read_or_drop(Call call) {
  constexpr std::string_view dropped = OVEX_DROP;
  if constexpr (dropped == "*" || dropped == std::string_view(name.text)) {
    call();
  } else {
    static_cast<void>(call().has_value());
  }
}

[[maybe_unused]] void every_case(ovex::db::Store& store, const ovex::HttpClient& client,
                                 const boost::beast::http::request_header<>& head) {
  using namespace ovex;
  read_or_drop<"Result">([] { return Result<int>(fail("refused")); });
  read_or_drop<"ApiResult">([] { return db::ApiResult<Json>(db::not_found()); });
  read_or_drop<"parse_url">([] { return parse_url("http://127.0.0.1/"); });
  read_or_drop<"read_bounded_file">([] { return read_bounded_file("/dev/null", 1); });
  read_or_drop<"read_whole_file">([] { return browser_data::read_whole_file("/dev/null"); });
  read_or_drop<"write_all">([] { return browser_data::write_all(-1, "x"); });
  read_or_drop<"CopiedDatabase::open">(
      [] { return browser_data::migration::CopiedDatabase::open("/dev/null", "probe"); });
  read_or_drop<"HttpClient::perform_detailed">(
      [&] { return client.perform_detailed(HttpRequest{}); });
  read_or_drop<"LatticeFS::create">([] { return latticefs::LatticeFS::create("/dev/null"); });
  read_or_drop<"Store::delete_records">([&] { return store.delete_records({}); });
  read_or_drop<"coerce_value">([] { return db::coerce_value(db::Field{}, Json()); });
  read_or_drop<"ZulipClient::create">(
      [] { return plinkor::zulip::ZulipClient::create("http://127.0.0.1/", "a@b", "key"); });
  read_or_drop<"http1_framing">([&] { return privacy::http1_framing(head, std::nullopt); });
}

}  // namespace
