// The wait a Retry-After header asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tovrin {

// Seconds to wait, from a number of seconds or an HTTP date (0 for a date
// before `now`, in seconds since the epoch); nullopt when the value is
// neither.
std::optional<double> parseRetryAfter(std::string value, std::int64_t now);

}  // namespace tovrin
