// The one rule for repeating a request: at once after 500, 502 and 504;
// after the wait the server asks for after 429 and 503 (429 without a time:
// 1, 2, 4 s ...); never past the try count limit or a too long wait.
#pragma once

#include <cstdint>
#include <optional>

namespace tovrin {

// The requests made so far for one URL.
struct RetryCount {
  std::int64_t tries = 1;
  int rateLimited = 0;  // answers that asked to slow down
};

// The longest Retry-After that is waited for; a longer one fails at once.
constexpr double kMaxRetryAfterSeconds = 120.0;

bool isRetryableStatus(long status);
bool isRateLimitStatus(long status);  // 429, 503

// Counts the retry of an answer with a retryable `status` and returns the
// seconds to wait before it. Throws AnswerError (tryCountLimitExceeded,
// retryAfterTooLong) when no retry may follow.
double retryWait(long status, std::optional<double> retryAfter, std::int64_t tryCountLimit,
                 RetryCount& count);

}  // namespace tovrin
