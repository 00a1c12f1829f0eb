// What one request hands back when it ends, and the bounds every body
// keeps to, shared by the downloader and the transfers below it.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>

#include "net/downloaded_body.h"

namespace tovrin {

// A body past this size fails the candidate.
inline constexpr std::int64_t kBodyLimit = std::int64_t{4} << 30;
// The bytes of bodies held in memory at once, over all requests in flight
// and the bodies not yet used; past it, bodies go to their files.
inline constexpr std::int64_t kBodyMemoryBudget = std::int64_t{64} << 20;

// Names one request among those in flight.
using TransferTicket = std::uint64_t;

struct TransferCompletion {
  TransferTicket ticket = 0;
  std::optional<DownloadedBody> body;  // set on success
  std::exception_ptr error;            // set on failure (the same errors as a download)
  // 429/503: the caller goes on with downloadAfter() for this URL.
  bool rateLimited = false;
  long status = 0;                   // with rateLimited: the answer's status,
  std::optional<double> retryAfter;  // the wait it asked for,
  std::int64_t tryCount = 0;         // and the requests made for the URL so far
};

}  // namespace tovrin
