// The run's driver: registers the run in the queue file, then, as the
// worker, downloads the series of every image URL in turn, merges URLs that
// other runs queue, and sums the run up in one notification.
#pragma once

#include <cstdint>
#include <string>

#include "serial/run_context.h"

namespace tovrin {

enum class DriverEnd {
  finished,        // normal end: handed over, or every URL processed
  finishedWithFailures,  // every URL processed; files failed to download, save or convert
  queueUnusable,   // the queue file could not be used at the start
  interrupted,     // asked to stop; unstarted URLs went back to the queue
};

struct FailureTotals {
  std::int64_t duplicateQty = 0;
  std::int64_t rejectedQty = 0;
  std::int64_t downloadFailureQty = 0;
  std::int64_t saveFailureQty = 0;
  std::int64_t convertFailureQty = 0;
};

DriverEnd runMainDriver(const RunContext& context);

// The closing notification text for the run's failure counts.
std::string summaryMessage(const FailureTotals& totals);

}  // namespace tovrin
