/*
 * Keeps the shared `held` count equal to the sum of the leases' bytes: growTo adds only the
 * difference, release subtracts it, and a move passes it on uncounted.
 */
#include "net/memory_budget.h"

#include <utility>

namespace tovrin {

MemoryBudget::Lease::Lease(Lease&& other) noexcept
    : state_(std::move(other.state_)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Lease& MemoryBudget::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The old room goes back before state_ is replaced, or it would stay counted for good.
    release();
    state_ = std::move(other.state_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool MemoryBudget::Lease::growTo(std::int64_t bytes) {
  if (bytes <= bytes_) return true;
  if (!state_ || state_->held + (bytes - bytes_) > state_->limit) return false;
  state_->held += bytes - bytes_;
  bytes_ = bytes;
  return true;
}

void MemoryBudget::Lease::release() {
  if (state_) state_->held -= bytes_;
  bytes_ = 0;
}

}  // namespace tovrin
