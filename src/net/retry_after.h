// The wait a Retry-After header asks for.
#pragma once

#include <optional>
#include <string>

namespace tovrin {

// Seconds to wait, from a number of seconds or an HTTP date (0 for a date in
// the past); nullopt when the value is neither.
std::optional<double> parseRetryAfter(std::string value);

}  // namespace tovrin
