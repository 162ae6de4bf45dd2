#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/async_rw_lock.h"

namespace ovex::oxmip::detail {

// Takes a lock without a trip through the scheduler when nobody holds or
// waits for it, which is nearly always on the per-packet paths.
template <class T>
boost::asio::awaitable<typename AsyncRwLock<T>::ReadGuard> read_now(const AsyncRwLock<T>& lock) {
  if (auto guard = lock.try_read()) co_return std::move(*guard);
  co_return co_await lock.read();
}

template <class T>
boost::asio::awaitable<typename AsyncRwLock<T>::WriteGuard> write_now(AsyncRwLock<T>& lock) {
  if (auto guard = lock.try_write()) co_return std::move(*guard);
  co_return co_await lock.write();
}

}  // namespace ovex::oxmip::detail
