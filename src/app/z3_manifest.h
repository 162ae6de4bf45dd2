#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/async_rw_lock.h"
#include "core/json.h"
#include "core/result.h"
#include "core/uuid.h"
#include "ipc/arg_reader.h"
#include "ipc/router.h"

namespace ovex::app {

// A file's manifest as the page describes it; stored as received.
struct Z3Manifest {
  std::string file_hash;
  std::string filename;
  std::vector<std::string> shards;
  std::uint64_t size = 0;
};

Json to_json(const Z3Manifest& manifest);

// The stored form: two-space indented JSON, no line break at the end.
std::string manifest_text(const Z3Manifest& manifest);

// "z3m-" and a fresh UUID.
std::string new_manifest_id();

// Writes `<dir>/<id>.json`, creating `dir` as needed. The text goes to a
// temporary file in the same directory first and is renamed over the target,
// so a failed write never leaves a partial manifest under its real name.
Result<void> store_manifest(const std::filesystem::path& dir, const std::string& id,
                            const Z3Manifest& manifest);

// The body of upload_z3_manifest. The store's write lock is held while the
// manifest is written, so uploads run one at a time and never beside another
// writer of the store. The directory is "z3_manifests" under the working
// directory unless a test names another.
template <class Store>
boost::asio::awaitable<Result<Json>> upload_z3_manifest(
    Z3Manifest manifest, std::shared_ptr<AsyncRwLock<Store>> store,
    std::filesystem::path dir = "z3_manifests") {
  std::cout << "[Z3] Securely storing manifest for: " << manifest.filename << '\n' << std::flush;
  std::string id = new_manifest_id();
  auto guard = co_await store->write();
  auto stored = store_manifest(dir, id, manifest);
  if (!stored) co_return fail(stored.error());
  co_return Json(id);
}

// Registers upload_z3_manifest against the store type that start-up registers
// behind its lock; called once that store exists.
template <class Store>
void register_z3_manifest_command(ipc::CommandRouter& router) {
  router.add_async("upload_z3_manifest", [](ipc::AppHandle&, Z3Manifest manifest,
                                            std::shared_ptr<AsyncRwLock<Store>> store) {
    return upload_z3_manifest<Store>(std::move(manifest), std::move(store));
  });
}

}  // namespace ovex::app

template <>
struct ovex::ipc::ArgReader<ovex::app::Z3Manifest> {
  static constexpr std::string_view type_name = "Z3Manifest";
  static Result<ovex::app::Z3Manifest> read(const Json* value);
};
