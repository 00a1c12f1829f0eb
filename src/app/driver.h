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

#include "app/run_end.h"
#include "log/activity_log.h"
#include "platform/interrupt.h"
#include "platform/notifier.h"
#include "platform/progress.h"
#include "queue/work_queue.h"
#include "serial/failure_tally.h"

namespace tovrin {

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
  std::filesystem::path archive;  // what they were packed into; empty when not packed
};
// Downloads the series of a URL, resuming it in `series` when given, and
// records its progress in the queue. Throws SeriesUrlError for a URL that
// names no series.
using SeriesDownload = std::function<SeriesEnd(
    const Url& url, const std::optional<QueuedSeries>& series, DriverQueue& queue)>;

// The queue file of a run: WorkQueue, given up waiting on `stop`.
class WorkQueueFile : public DriverQueue {
 public:
  WorkQueueFile(const std::filesystem::path& queueFile, const JsonEncoder& jsonEncoder,
                const ActivityLog& log, Notifier& notifier, WallClock clock, const RunStop& stop);
  bool queueInit(const std::vector<Url>& ownUrls) override;
  QueueTake queueNext(const std::function<bool(const Url&)>& passOver) override;
  void queueSeriesProgress(const QueuedSeries& series) override;
  void queueRelease(bool unfinished) override;

 private:
  WorkQueue queue_;
};

// What the driver works with besides its queue and its series download.
struct DriverTools {
  const std::vector<Url>& ownUrls;  // this run's image URLs, in order
  std::int64_t numRange_max;        // a URL numbered above it is passed over
  const ActivityLog& log;
  Notifier& notifier;
  ProgressReporter* progress;  // null: no terminal line and no listener
  RunStop stop;                // ends the work between series
};

// Registers `tools.ownUrls` in the queue; as the run's worker, downloads
// each queued series with `seriesDownload`. Ends finished (also when handed
// over), finishedWithFailures, failed (the queue file could not be used at
// the start) or stopped.
RunEnd runMainDriver(const DriverTools& tools, DriverQueue& queue,
                        const SeriesDownload& seriesDownload);

// The closing notification text for the run's failure counts.
std::string summaryMessage(const FailureTotals& totals);

}  // namespace tovrin
