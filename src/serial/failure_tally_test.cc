/*
 * Checks that the three failure counters stay apart and that reasons are grouped, ordered and
 * cleared on their own.
 */
#include "serial/failure_tally.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(FailureTally, CountsEachKindApart) {
  FailureTally tally;
  tally.downloadFailed();
  tally.downloadFailed();
  tally.writeFailed();
  tally.convertFailed(3);
  // A quantity of 0 is accepted and leaves the count at 3.
  tally.convertFailed(0);
  EXPECT_EQ(tally.qty().downloadFailureQty, 2);
  EXPECT_EQ(tally.qty().downloadFileWriteErrorQty, 1);
  EXPECT_EQ(tally.qty().downloadedFileConvertErrorQty, 3);
}

TEST(FailureTally, ReasonsKeepTheOrderFirstSeenAndStartAfreshWhenTaken) {
  struct Case {
    std::vector<std::string> counted;
    FailureTally::ReasonCounts taken;
  };
  // The last case tells first-seen order from alphabetical, as timeout comes out before 404; the
  // first takes with nothing counted and gets an empty list.
  const std::vector<Case> cases = {
      {{}, {}},
      {{"404"}, {{"404", 1}}},
      {{"404", "timeout", "404", "404", "timeout", "refused"},
       {{"404", 3}, {"timeout", 2}, {"refused", 1}}},
      {{"timeout", "404"}, {{"timeout", 1}, {"404", 1}}},
  };
  FailureTally tally;  // one tally for every case: each take empties it
  for (const Case& c : cases) {
    for (const std::string& reason : c.counted) tally.downloadFailureReasonCount(reason);
    EXPECT_EQ(tally.reasonsTake(), c.taken) << ::testing::PrintToString(c.counted);
  }
  EXPECT_TRUE(tally.reasonsTake().empty());
  EXPECT_EQ(tally.qty().downloadFailureQty, 0);  // reasons are not failures counted
}

}  // namespace
}  // namespace tovrin
