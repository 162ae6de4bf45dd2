/*
 * Counts bytes held against limits that can be nested. A ByteShare takes bytes from its budget and
 * remembers how many, so it can return them; taking or returning also updates every ancestor. The
 * whole tree changes under the outermost budget's mutex.
 */
#include "core/byte_budget.h"

#include <algorithm>
#include <utility>

namespace ovex {

ByteBudget::ByteBudget(std::size_t limit, std::shared_ptr<ByteBudget> parent)
    : limit_(limit), parent_(std::move(parent)), outermost_(parent_ ? parent_->outermost_ : this) {}

std::shared_ptr<ByteBudget> ByteBudget::shared_fairly(std::size_t limit, std::size_t reserve) {
  auto budget = std::make_shared<ByteBudget>(limit);
  budget->reserve_ = std::min(reserve, limit);
  return budget;
}

// Up to limit less reserve, any child may take. Beyond that, a child must stay within an equal
// part of it. With limit 100, reserve 20 and one child holding 70, a new child may take 15, since
// 15 is within 80 / 2, but the first may not, since 85 exceeds 80 / 1.
bool ByteBudget::admits(const ByteBudget* child, std::size_t bytes) const {
  if (bytes > limit_ - held()) return false;
  if (reserve_ == 0 || child == nullptr || held() + bytes <= limit_ - reserve_) return true;
  const std::size_t holders = holding_children_ + (child->held() == 0 ? 1 : 0);
  return child->held() + bytes <= (limit_ - reserve_) / std::max<std::size_t>(holders, 1);
}

bool ByteBudget::try_take(std::size_t bytes) {
  if (bytes == 0) return true;
  std::lock_guard lock(outermost_->tree_mutex_);
  const ByteBudget* child = nullptr;
  // Every level is asked before one is changed, so a refusal leaves nothing to undo.
  for (const ByteBudget* level = this; level; child = level, level = level->parent_.get())
    if (!level->admits(child, bytes)) return false;
  for (ByteBudget* level = this; level; level = level->parent_.get()) {
    // Tested before adding, as only a level going from zero becomes a new holder for its parent;
    // give_back() tests after subtracting.
    if (level->held() == 0 && level->parent_) ++level->parent_->holding_children_;
    level->held_.fetch_add(bytes, std::memory_order_relaxed);
  }
  return true;
}

void ByteBudget::give_back(std::size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard lock(outermost_->tree_mutex_);
  for (ByteBudget* level = this; level; level = level->parent_.get()) {
    level->held_.fetch_sub(bytes, std::memory_order_relaxed);
    if (level->held() == 0 && level->parent_) --level->parent_->holding_children_;
  }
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
  // Growing can be refused, which leaves the share as it was; shrinking always succeeds.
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
