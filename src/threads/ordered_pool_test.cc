#include "threads/ordered_pool.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(OrderedPoolTest, CountsAtLeastOneCpu) { EXPECT_GE(onlineCpuQty(), 1u); }

// Only an item started when fewer are left than threads is told that cores
// are spare, and only while its scope lives.
TEST(OrderedPoolTest, TellsTheLastItemsThatCoresAreSpare) {
  const struct {
    unsigned threads;
    size_t left;
    bool told;
  } cases[] = {
      {1, 1, false}, {1, 3, false}, {2, 1, true},  {2, 2, false},
      {4, 3, true},  {4, 4, false}, {3, 2, true},  {0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.left << " left");
    {
      const ItemsLeftScope scope(c.threads, c.left);
      EXPECT_EQ(fewerItemsLeftThanThreads(), c.told);
    }
    EXPECT_FALSE(fewerItemsLeftThanThreads());
  }
}

}  // namespace
}  // namespace tovrin
