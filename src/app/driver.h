// The run's driver: registers the run in the queue file, then, as the
// worker, downloads the series of every image URL in turn, merges URLs that
// other runs queue, and sums the run up in one notification.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "queue/work_queue.h"
#include "serial/failure_tally.h"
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

// The queue file as the driver uses it: WorkQueue's operations of the same
// names in a run, a fake in tests.
class DriverQueue {
 public:
  virtual ~DriverQueue() = default;
  virtual bool queueInit(const std::vector<Url>& ownUrls) = 0;
  virtual QueueTake queueNext(const std::function<bool(const Url&)>& passOver) = 0;
  virtual void queueSeriesProgress(const QueuedSeries& series) = 0;
  virtual void queueRelease(bool unfinished) = 0;
};

// What downloading one series came to.
struct SeriesEnd {
  FailureQty failures;
  std::filesystem::path folder;  // where its files are
  bool interrupted = false;      // a stop request cut it short
};
// Downloads the series of a URL, resuming it in `series` when given, and
// records its progress in the queue. Throws SeriesUrlError for a URL that
// names no series.
using SeriesDownload = std::function<SeriesEnd(
    const Url& url, const std::optional<QueuedSeries>& series, DriverQueue& queue)>;

// The run with its own queue file and WebImgUrlComponent for each series.
DriverEnd runMainDriver(const RunContext& context);
// The same run with the queue and the series download given.
DriverEnd runMainDriver(const RunContext& context, DriverQueue& queue,
                        const SeriesDownload& seriesDownload);

// The closing notification text for the run's failure counts.
std::string summaryMessage(const FailureTotals& totals);

}  // namespace tovrin
