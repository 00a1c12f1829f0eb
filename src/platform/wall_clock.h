// The wall clock as a value: what a job that stamps or compares dates is
// handed, the desktop's own in a run (Desktop::clock) and a still one in
// tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tovrin {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The time of `clock` in whole seconds since the epoch, as file, cookie and
// HTTP dates count it.
inline std::int64_t unixSeconds(const WallClock& clock) {
  return std::chrono::floor<std::chrono::seconds>(clock().time_since_epoch()).count();
}

}  // namespace tovrin
