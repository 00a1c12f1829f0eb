/*
 * Drives retryWait from a table of statuses, waits, limits and earlier counts, then checks the
 * result, the error and the count left behind.
 */
#include "net/retry_policy.h"

#include <gtest/gtest.h>

#include "net/download_errors.h"

namespace tovrin {
namespace {

TEST(RetryPolicy, WaitsAndLimits) {
  using Case = AnswerError::Case;
  struct Row {
    long status;
    std::optional<double> retryAfter;
    std::int64_t limit;
    // Given as tries, then rateLimited.
    RetryCount before;
    std::optional<double> wait;  // nullopt: no retry
    std::optional<Case> error;
    std::int64_t triesAfter;
  };
  // {3, 2} means two slow-down answers came before, so a 429 without a time waits 2^2 = 4 s. The
  // 121 row is one second over the longest wait. Rows that throw expect the try count unchanged.
  const std::vector<Row> rows = {
      {500, {}, 2, {1, 0}, 0.0, {}, 2},
      {502, 5.0, 3, {1, 0}, 0.0, {}, 2},  // Retry-After only counts for 429/503
      {504, {}, 2, {2, 0}, {}, Case::tryCountLimitExceeded, 2},
      {429, 3.0, 2, {1, 0}, 3.0, {}, 2},
      {503, {}, 2, {1, 0}, 0.0, {}, 2},
      {429, {}, 5, {2, 0}, 1.0, {}, 3},  // without a time: 1, 2, 4 s ...
      {429, {}, 5, {3, 2}, 4.0, {}, 4},
      {429, 121.0, 5, {1, 0}, {}, Case::retryAfterTooLong, 1},
      {503, 1.0, 1, {1, 0}, {}, Case::tryCountLimitExceeded, 1},
  };
  for (const Row& row : rows) {
    RetryCount count = row.before;
    // Stays empty when retryWait throws, which is what those rows expect.
    std::optional<double> wait;
    std::optional<Case> error;
    try {
      wait = retryWait(row.status, row.retryAfter, row.limit, count);
    } catch (const AnswerError& e) {
      error = e.kind;
      EXPECT_EQ(e.statusCode, row.status);
    }
    EXPECT_EQ(wait, row.wait) << row.status;
    EXPECT_EQ(error, row.error) << row.status;
    EXPECT_EQ(count.tries, row.triesAfter) << row.status;
  }
  EXPECT_FALSE(isRetryableStatus(501));
  EXPECT_FALSE(isRateLimitStatus(500));
}

}  // namespace
}  // namespace tovrin
