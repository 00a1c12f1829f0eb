/*
 * Decides whether a failed request is repeated and after what wait, keeping its progress in the
 * caller's RetryCount.
 */
#include "net/retry_policy.h"

#include <cmath>

#include "net/download_errors.h"

namespace tovrin {

bool isRetryableStatus(long status) {
  return status == 500 || status == 502 || status == 504 || isRateLimitStatus(status);
}

bool isRateLimitStatus(long status) { return status == 429 || status == 503; }

double retryWait(long status, std::optional<double> retryAfter, std::int64_t tryCountLimit,
                 RetryCount& count) {
  double wait = 0;
  if (isRateLimitStatus(status)) {
    wait = retryAfter.value_or(0);
    // rateLimited is used before it is raised: 0, 1, 2 give waits of 1, 2, 4 seconds.
    if (!retryAfter && status == 429) wait = std::ldexp(1.0, count.rateLimited);
    ++count.rateLimited;
    if (wait > kMaxRetryAfterSeconds) {
      throw AnswerError(AnswerError::Case::retryAfterTooLong, status);
    }
  }
  // With a limit of 2, tries 1 may go on and tries 2 throws, leaving `tries` as it was.
  if (count.tries + 1 > tryCountLimit) {
    throw AnswerError(AnswerError::Case::tryCountLimitExceeded, status);
  }
  ++count.tries;
  return wait;
}

}  // namespace tovrin
