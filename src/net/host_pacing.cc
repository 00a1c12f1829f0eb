#include "net/host_pacing.h"

#include <algorithm>

namespace tovrin {

HostPacing::Clock::time_point HostPacing::earliestStart(const std::string& host) const {
  auto it = hosts_.find(host);
  if (it == hosts_.end()) return {};
  return it->second.lastStart + it->second.interval;
}

void HostPacing::started(const std::string& host, Clock::time_point at) {
  hosts_[host].lastStart = at;
}

void HostPacing::answered(const std::string& host, long status, Clock::time_point startedAt) {
  Host& pace = hosts_[host];
  if (status == 429) {
    pace.rateLimitedStart = startedAt;
  } else if (status != 503 && pace.rateLimitedStart) {
    pace.interval = std::max(pace.interval, startedAt - *pace.rateLimitedStart);
    pace.rateLimitedStart.reset();
  }
}

}  // namespace tovrin
