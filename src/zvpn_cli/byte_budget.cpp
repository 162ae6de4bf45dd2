/*
 * Counts bytes against fixed limits with a lock-free counter, and ties what one holder took to an
 * object that returns it on destruction. A share takes from the total first and then from its
 * connection's budget, if it has one, so both counts move together.
 */
#include "zvpn_cli/byte_budget.h"

#include <utility>

namespace ovex::privacy {

bool ByteBudget::try_take(std::size_t bytes) {
  std::size_t used = used_.load();
  do {
    // Subtracting keeps the test from overflowing: with limit 100 and 90 used, 10 fits and 11 is
    // refused.
    if (bytes > limit_ - used) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

void ByteBudget::give_back(std::size_t bytes) {
  used_.fetch_sub(bytes);
}

ByteShare::ByteShare(ByteShare&& other) noexcept
    : total_(other.total_), connection_(other.connection_), held_(std::exchange(other.held_, 0)) {}

ByteShare& ByteShare::operator=(ByteShare&& other) noexcept {
  if (this != &other) {
    release();
    total_ = other.total_;
    connection_ = other.connection_;
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

bool ByteShare::grow(std::size_t bytes) {
  if (!total_->try_take(bytes)) return false;
  if (connection_ && !connection_->try_take(bytes)) {
    // Undoes the first take, so a refusal leaves both budgets as they were.
    total_->give_back(bytes);
    return false;
  }
  held_ += bytes;
  return true;
}

bool ByteShare::resize(std::size_t bytes) {
  if (bytes >= held_) return grow(bytes - held_);
  const std::size_t excess = held_ - bytes;
  total_->give_back(excess);
  if (connection_) connection_->give_back(excess);
  held_ = bytes;
  return true;
}

void ByteShare::release() {
  if (held_ == 0) return;
  total_->give_back(held_);
  if (connection_) connection_->give_back(held_);
  held_ = 0;
}

}  // namespace ovex::privacy
