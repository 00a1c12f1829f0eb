/*
 * Checks the byte accounting of leases through what callers see: bytes() of a lease and held() of
 * the budget. The cases run from two leases competing for one limit to a lease with no budget and
 * one that outlives it.
 */
#include "net/memory_budget.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace tovrin {

TEST(MemoryBudget, LeasesShareTheLimitAndGiveTheirRoomBack) {
  MemoryBudget budget(100);
  MemoryBudget::Lease a = budget.lease();
  MemoryBudget::Lease b = budget.lease();
  EXPECT_TRUE(a.growTo(60));
  EXPECT_TRUE(a.growTo(40));  // never shrinks
  EXPECT_EQ(a.bytes(), 60);
  EXPECT_FALSE(b.growTo(41));  // no room: b holds what it held
  EXPECT_EQ(b.bytes(), 0);
  EXPECT_TRUE(b.growTo(40));
  EXPECT_EQ(budget.held(), 100);
  // The budget is full at 60 + 40, so even one more byte is refused.
  EXPECT_FALSE(a.growTo(61));
  EXPECT_EQ(a.bytes(), 60);

  a.release();
  EXPECT_EQ(budget.held(), 40);
  {
    MemoryBudget::Lease moved = std::move(b);  // the room goes with the lease
    EXPECT_EQ(moved.bytes(), 40);
    EXPECT_EQ(b.bytes(), 0);
    EXPECT_EQ(budget.held(), 40);
  }
  EXPECT_EQ(budget.held(), 0);  // given back when the lease ends
}

TEST(MemoryBudget, LeaseOutsideAnyBudgetGetsNoRoom) {
  MemoryBudget::Lease none;
  EXPECT_FALSE(none.growTo(1));
  // Growing to 0 succeeds because growTo compares sizes before it looks at the state.
  EXPECT_TRUE(none.growTo(0));
}

TEST(MemoryBudget, LeaseMayOutliveItsBudget) {
  std::optional<MemoryBudget> budget(std::in_place, 10);
  MemoryBudget::Lease lease = budget->lease();
  EXPECT_TRUE(lease.growTo(10));
  budget.reset();
  // The lease shares ownership of the state, so the count it subtracts from still exists.
  lease.release();
  EXPECT_EQ(lease.bytes(), 0);
}

}  // namespace tovrin
