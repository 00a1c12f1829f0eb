/*
 * Checks only the lower bound, since the count varies by machine.
 */
#include "platform/cpu_count.h"

#include <gtest/gtest.h>

namespace tovrin {

TEST(CpuCountTest, CountsAtLeastOneCpu) { EXPECT_GE(onlineCpuQty(), 1u); }

}  // namespace tovrin
