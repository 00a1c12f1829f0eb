/*
 * Keeps a pace for each host: started() stamps the start, answered() adjusts the interval from the
 * status, and earliestStart() adds the two.
 */
#include "net/host_pacing.h"

#include <algorithm>

namespace tovrin {

HostPacing::Clock::time_point HostPacing::earliestStart(const std::string& host) const {
  auto it = hosts_.find(host);
  // A host with no entry gets the clock's epoch, so it has no wait.
  if (it == hosts_.end()) return {};
  return it->second.lastStart + it->second.interval;
}

HostPacing::Clock::duration HostPacing::interval(const std::string& host) const {
  auto it = hosts_.find(host);
  return it == hosts_.end() ? Clock::duration::zero() : it->second.interval;
}

void HostPacing::started(const std::string& host, Clock::time_point at) {
  hosts_[host].lastStart = at;
}

void HostPacing::answered(const std::string& host, long status, Clock::time_point startedAt) {
  Host& pace = hosts_[host];
  if (status == 429 || status == 503) {
    // Further limits in a row keep the first start, so the gap measured later spans them all.
    if (!pace.limitedSince) pace.limitedSince = startedAt;
    pace.successes = 0;
    return;
  }
  if (pace.limitedSince) {
    pace.interval = std::max(pace.interval, startedAt - *pace.limitedSince);
    pace.limitedSince.reset();
  }
  // Without an interval there is nothing to halve or count.
  if (pace.interval == Clock::duration::zero()) return;
  pace.interval /= 2;
  if (++pace.successes >= kSuccessesToDrop) pace.interval = Clock::duration::zero();
}

}  // namespace tovrin
