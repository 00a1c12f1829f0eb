/*
 * Checks that kinds are counted apart and where the limit falls, both for a given limit and for
 * the default.
 */
#include "app/notification_throttle.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(NotificationThrottle, LetsTheFirstOfEachKindThrough) {
  NotificationThrottle throttle(3);
  int duplicates = 0;
  int rejected = 0;
  for (int i = 0; i < 20; ++i) {
    duplicates += throttle.allows("duplicate") ? 1 : 0;
    // Asked 10 times against the other kind's 20, yet both stop at 3: neither uses up the other's
    // allowance.
    if (i % 2 == 0) rejected += throttle.allows("rejected") ? 1 : 0;
  }
  EXPECT_EQ(duplicates, 3);
  EXPECT_EQ(rejected, 3);
  EXPECT_FALSE(throttle.allows("duplicate"));
  EXPECT_TRUE(throttle.allows("another kind"));
}

TEST(NotificationThrottle, AllowsTenByDefault) {
  NotificationThrottle throttle;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(throttle.allows("kind")) << i;
  EXPECT_FALSE(throttle.allows("kind"));
}

}  // namespace
}  // namespace tovrin
