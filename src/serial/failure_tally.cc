/*
 * Keeps distinct reasons in a vector searched from the front, which preserves first-seen order,
 * and empties it by swapping.
 */
#include "serial/failure_tally.h"

namespace tovrin {

void FailureTally::downloadFailureReasonCount(const std::string& reason) {
  for (auto& [known, count] : reasons_) {
    if (known == reason) {
      ++count;
      return;
    }
  }
  reasons_.emplace_back(reason, 1);
}

FailureTally::ReasonCounts FailureTally::reasonsTake() {
  ReasonCounts taken;
  taken.swap(reasons_);
  return taken;
}

}  // namespace tovrin
