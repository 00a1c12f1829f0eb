// Caps the notifications of one kind in a run, so that a long list of
// addresses does not bury the desktop under them: the first few of each
// kind are shown, the rest only logged by their callers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tovrin {

class NotificationThrottle {
 public:
  static constexpr std::int64_t kDefaultLimit = 10;

  explicit NotificationThrottle(std::int64_t limit = kDefaultLimit) : limit_(limit) {}

  // Counts one notification of `kind` (its fixed text); true while no more
  // than the limit of that kind have been counted.
  bool allows(std::string_view kind);

 private:
  std::int64_t limit_;
  std::map<std::string, std::int64_t, std::less<>> counts_;
};

}  // namespace tovrin
