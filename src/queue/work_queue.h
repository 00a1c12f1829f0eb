// The hand-over of URLs through the queue file shared by concurrent runs: one
// record (queue_record.h) saying whether a run is the worker, which URL it
// works on, and which image URLs wait for it.
// Every change happens under the file's exclusive lock, and a URL leaves the
// file only when the worker starts it, so no URL is lost between runs nor
// when the worker dies. Each change is written so that the file parses as
// the old or the new record at every instant, and synced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "address/url.h"
#include "fileio/liveness_lock.h"
#include "fileio/locked_file.h"
#include "json/json_encoder.h"
#include "log/activity_log.h"
#include "platform/notifier.h"
#include "platform/wall_clock.h"
#include "queue/queue_record.h"
#include "text/bytes.h"

namespace tovrin {

// One take of the worker from the queue.
struct QueueTake {
  std::vector<Url> passedOver;         // taken in the same update and not worked on, in order
  std::optional<Url> url;              // the URL to work on; nothing when none is left
  std::optional<QueuedSeries> series;  // where its series was cut short
  std::size_t waitingQty = 0;          // URLs still waiting after this take
};

class WorkQueue {
 public:
  // Everything the queue needs of the run: its file, the encoder of its
  // record, where failures are reported, and the clock that names a file
  // kept aside. `stopWaiting` may end the wait for the file's lock at the
  // start of the run.
  WorkQueue(std::filesystem::path queueFile, const JsonEncoder& jsonEncoder, const ActivityLog& log,
            Notifier& notifier, WallClock clock, std::function<bool()> stopWaiting = {})
      : queueFile_(std::move(queueFile)),
        jsonEncoder_(jsonEncoder),
        log_(log),
        notifier_(notifier),
        clock_(std::move(clock)),
        stopWaiting_(std::move(stopWaiting)) {}

  // Registers this run. Returns true when this run is now the worker: its
  // own URLs, then those already waiting, stand in the file, and queueNext
  // hands them out; an own URL already waiting or in progress stands only
  // there. Returns false when a live worker holds the role: the
  // URLs were added to the file for it. A worker whose liveness lock is free
  // has ended; this run takes over and starts with the URL that worker had
  // in progress, unless two workers in a row died on it (then it is logged
  // and dropped). A file that does not decode is kept aside, logged, and
  // the URLs found in its text wait again. Throws LockedFileError (also
  // when `stopWaiting` ended the wait) or the encoder's error.
  bool queueInit(const std::vector<Url>& ownUrls);

  // The worker's next URL, taken from the front of the file and recorded
  // there as in progress (the previous one is then done). The URLs before
  // it that `passOver` picks leave the file in the same update. Nothing when
  // no URL is left: the role is released in that same update. Reports its
  // own failures; a URL whose removal could not be written is still handed
  // out once, and a file that cannot be read leaves the worker with its own
  // copy of the list as of its last good read or write.
  QueueTake queueNext(const std::function<bool(const Url&)>& passOver = {});

  // Records where the series of the URL in progress stands, for a worker
  // that takes it up after this one.
  void queueSeriesProgress(const QueuedSeries& series);

  // Gives the role up early (the run was asked to stop): the URLs not yet
  // started stay in the file for the next run, and before them the one in
  // progress when `unfinished` (its series was cut short).
  void queueRelease(bool unfinished);

 private:
  // Reads the record under the file's lock, writes what `change` makes of
  // it, and reports any failure; a throwing `change` writes nothing.
  // Returns whether the write was made.
  bool rewriteUnderLock(const std::function<QueueData(const Bytes&)>& change);
  void reportUpdateError(const std::string& description) const;
  // The stored URLs without those this worker took but could not yet
  // record as taken.
  std::vector<Url> notYetTaken(std::vector<Url> stored) const;
  // Takes from the front of waiting_ as queueNext describes.
  QueueTake takeWaiting(const std::function<bool(const Url&)>& passOver);
  // A record that does not decode: kept aside and logged; the URLs in its
  // text are returned.
  std::vector<Url> salvage(const Bytes& bytes) const;
  QueueData storedAtStart(const LockedFile& file) const;

  std::filesystem::path queueFile_;
  const JsonEncoder& jsonEncoder_;
  const ActivityLog& log_;
  Notifier& notifier_;
  WallClock clock_;
  std::function<bool()> stopWaiting_;
  std::optional<LivenessLock> liveness_;  // held while this run is the worker
  std::optional<Url> resumed_;            // a dead worker's URL, handed out first
  std::optional<Url> current_;            // the URL last handed out
  std::size_t takenUnrecorded_ = 0;       // front URLs of the file already handed out
  // The worker's copy of the waiting URLs and of the series cut short, as
  // of its last good read or write of the file.
  std::vector<Url> waiting_;
  bool copyOnly_ = false;  // the last take could not read the file
  std::map<std::string, QueuedSeries> seriesProgress_;
};

}  // namespace tovrin
