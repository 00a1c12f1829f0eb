/*
 * Counts every call per kind and compares the new count with the limit.
 */
#include "app/notification_throttle.h"

namespace tovrin {

bool NotificationThrottle::allows(std::string_view kind) {
  auto it = counts_.find(kind);
  if (it == counts_.end()) it = counts_.emplace(std::string(kind), 0).first;
  return ++it->second <= limit_;
}

}  // namespace tovrin
