#include "core/byte_budget.h"

#include <utility>

namespace ovex {

ByteBudget::ByteBudget(std::size_t limit, std::shared_ptr<ByteBudget> parent)
    : limit_(limit), parent_(std::move(parent)), outermost_(parent_ ? parent_->outermost_ : this) {}

bool ByteBudget::try_take(std::size_t bytes) {
  std::lock_guard lock(outermost_->tree_mutex_);
  for (const ByteBudget* level = this; level; level = level->parent_.get())
    if (bytes > level->limit_ - level->held()) return false;
  for (ByteBudget* level = this; level; level = level->parent_.get())
    level->held_.fetch_add(bytes, std::memory_order_relaxed);
  return true;
}

void ByteBudget::give_back(std::size_t bytes) {
  std::lock_guard lock(outermost_->tree_mutex_);
  for (ByteBudget* level = this; level; level = level->parent_.get())
    level->held_.fetch_sub(bytes, std::memory_order_relaxed);
}

ByteShare::ByteShare(ByteShare&& other) noexcept
    : budget_(other.budget_), held_(std::exchange(other.held_, 0)) {}

ByteShare& ByteShare::operator=(ByteShare&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = other.budget_;
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

bool ByteShare::grow(std::size_t bytes) {
  if (!budget_->try_take(bytes)) return false;
  held_ += bytes;
  return true;
}

bool ByteShare::resize(std::size_t bytes) {
  if (bytes >= held_) return grow(bytes - held_);
  budget_->give_back(held_ - bytes);
  held_ = bytes;
  return true;
}

void ByteShare::release() {
  if (held_ == 0) return;
  budget_->give_back(held_);
  held_ = 0;
}

}  // namespace ovex
