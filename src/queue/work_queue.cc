#include "queue/work_queue.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <ctime>

#include "catalogue/messages.h"
#include "fileio/locked_file.h"
#include "queue/queue_salvage.h"
#include "queue/worker_lease.h"

namespace tovrin {
namespace {

// The attempt at which a URL whose workers kept dying is given up.
constexpr std::int64_t kAttemptsBeforeAbandon = 2;

Bytes encodeBytes(const QueueData& data, const JsonEncoder& encoder) {
  return toBytes(queueDataEncode(data, encoder));
}

std::string tookOverMessage(const QueueData& stored) {
  return logText::kTookOver + (stored.workerIdentity ? std::to_string(stored.workerIdentity->pid)
                                                     : std::string(logText::kUnknownProcessId));
}

}  // namespace

std::vector<Url> WorkQueue::salvage(const Bytes& bytes) const {
  std::string keptAs;
  try {
    keptAs = queueKeepAside(queueFile_, bytes, static_cast<std::time_t>(unixSeconds(clock_))).string();
  } catch (const Error& e) {
    keptAs = e.description();
  }
  std::vector<Url> urls = queueSalvagedUrls(toString(bytes));
  log_.log_addMessage(LogCategory::unexpected,
                      logText::kQueueKeptAside + keptAs + separator::kColon + logText::kUrlQtyHead +
                          std::to_string(urls.size()) + logText::kUrlsWaitAgain,
                      false);
  return urls;
}

// Reads the record at the start of a run. An empty file holds no record; a
// text that does not decode is salvaged, its URLs waiting with no worker.
QueueData WorkQueue::storedAtStart(const LockedFile& file) const {
  if (file.created()) return {};
  Bytes bytes = file.read();
  if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t c) { return std::isspace(c); })) {
    return {};
  }
  try {
    return queueDataDecode(toString(bytes));
  } catch (const QueueDecodeError&) {
    QueueData stored;
    stored.webImgUrls = salvage(bytes);
    return stored;
  }
}

bool WorkQueue::queueInit(const std::vector<Url>& ownUrls) {
  std::optional<LockedFile> file =
      LockedFile::open(queueFile_, LockedFile::Mode::readWrite, stopWaiting_);
  QueueData stored = storedAtStart(*file);
  std::optional<LivenessLock> lock;
  const bool becomeWorker = workerEnded(queueFile_, stored, lock);
  const bool tookOver = becomeWorker && stored.worker == QueueData::Worker::acquired;

  QueueData next;
  next.worker = QueueData::Worker::acquired;
  next.seriesProgress = stored.seriesProgress;
  std::optional<Url> abandoned;
  if (becomeWorker) {
    next.workerIdentity = currentProcessIdentity();
    if (tookOver && stored.inProgress) {
      if (stored.inProgressAttempt >= kAttemptsBeforeAbandon) {
        abandoned = stored.inProgress;
      } else {
        next.inProgress = stored.inProgress;
        next.inProgressAttempt = std::max<std::int64_t>(stored.inProgressAttempt, 1) + 1;
      }
    }
    // An own URL that is in progress or waiting already is that same work
    // (copied again after its run was cut short): it is done once, where
    // it stands.
    for (const Url& url : ownUrls) {
      const bool queued = next.inProgress == url ||
                          std::find(stored.webImgUrls.begin(), stored.webImgUrls.end(), url) !=
                              stored.webImgUrls.end();
      if (!queued) next.webImgUrls.push_back(url);
    }
    next.webImgUrls.insert(next.webImgUrls.end(), stored.webImgUrls.begin(),
                           stored.webImgUrls.end());
  } else {
    next = stored;
    next.worker = QueueData::Worker::acquired;
    next.webImgUrls.insert(next.webImgUrls.end(), ownUrls.begin(), ownUrls.end());
  }
  file->replace(encodeBytes(next, jsonEncoder_), ' ');
  file->sync();
  file.reset();  // the lock goes before anything is logged

  if (!becomeWorker) return false;
  liveness_ = std::move(lock);
  resumed_ = next.inProgress;
  waiting_ = next.webImgUrls;
  seriesProgress_ = next.seriesProgress;
  if (tookOver) log_.log_addMessage(LogCategory::status, tookOverMessage(stored), false);
  if (abandoned) {
    log_.log_addMessage(LogCategory::unexpected, logText::kAbandoned + abandoned->text(), false);
  }
  return true;
}

std::vector<Url> WorkQueue::notYetTaken(std::vector<Url> stored) const {
  stored.erase(stored.begin(),
               stored.begin() + static_cast<std::ptrdiff_t>(std::min(takenUnrecorded_, stored.size())));
  return stored;
}

QueueTake WorkQueue::takeWaiting(const std::function<bool(const Url&)>& passOver) {
  QueueTake take;
  size_t next = 0;
  for (; next < waiting_.size(); ++next) {
    if (passOver && passOver(waiting_[next])) {
      take.passedOver.push_back(waiting_[next]);
      continue;
    }
    take.url = waiting_[next++];
    auto series = seriesProgress_.find(take.url->text());
    if (series != seriesProgress_.end()) take.series = series->second;
    break;
  }
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(next));
  return take;
}

QueueTake WorkQueue::queueNext(const std::function<bool(const Url&)>& passOver) {
  if (resumed_) {
    QueueTake take;
    take.url = std::exchange(resumed_, std::nullopt);
    auto series = seriesProgress_.find(take.url->text());
    if (series != seriesProgress_.end()) take.series = series->second;
    take.waitingQty = waiting_.size();
    current_ = take.url;
    return take;
  }
  QueueTake take;
  bool readable = false;
  const bool written = rewriteUnderLock([&](const Bytes& bytes) {
    QueueData stored = queueDataDecode(toString(bytes));  // a failure takes nothing
    readable = true;
    std::vector<Url> copy = std::exchange(waiting_, notYetTaken(std::move(stored.webImgUrls)));
    if (copyOnly_) {
      // The file was rewritten meanwhile (salvaged by another run): what
      // only this worker's copy still holds waits too.
      for (Url& url : copy) {
        if (std::find(waiting_.begin(), waiting_.end(), url) == waiting_.end()) {
          waiting_.push_back(std::move(url));
        }
      }
    }
    seriesProgress_ = std::move(stored.seriesProgress);
    take = takeWaiting(passOver);
    QueueData next;
    next.webImgUrls = waiting_;
    next.seriesProgress = seriesProgress_;
    if (!take.url) {
      // Released under the file's lock: a run that reads "not_acquired"
      // must find the liveness lock free.
      next.worker = QueueData::Worker::not_acquired;
      if (liveness_) liveness_->release();
      return next;
    }
    next.worker = QueueData::Worker::acquired;
    next.workerIdentity = currentProcessIdentity();
    next.inProgress = take.url;
    next.inProgressAttempt = 1;
    return next;
  });
  copyOnly_ = !readable;
  if (!readable) {
    // Reported already; the worker goes on with its own copy, and leaves the
    // file as it is for the next run to salvage.
    take = takeWaiting(passOver);
    if (!take.url && liveness_) liveness_->release();
  } else if (written) {
    takenUnrecorded_ = 0;
  } else {
    // The URLs stay at the front of the file; the next update removes them.
    takenUnrecorded_ += take.passedOver.size() + (take.url ? 1 : 0);
  }
  take.waitingQty = waiting_.size();
  current_ = take.url;
  return take;
}

void WorkQueue::queueSeriesProgress(const QueuedSeries& series) {
  if (!current_) return;
  seriesProgress_[current_->text()] = series;
  rewriteUnderLock([&](const Bytes& bytes) {
    QueueData next = queueDataDecode(toString(bytes));
    next.seriesProgress[current_->text()] = series;
    return next;
  });
}

void WorkQueue::queueRelease(bool unfinished) {
  rewriteUnderLock([&](const Bytes& bytes) {
    QueueData next;
    next.worker = QueueData::Worker::not_acquired;
    try {
      QueueData stored = queueDataDecode(toString(bytes));
      next.webImgUrls = notYetTaken(std::move(stored.webImgUrls));
      next.seriesProgress = std::move(stored.seriesProgress);
    } catch (const QueueDecodeError&) {
      // The worker's own copy, and whatever else the damaged text still holds.
      next.webImgUrls = waiting_;
      next.seriesProgress = seriesProgress_;
      for (const Url& url : salvage(bytes)) {
        if (std::find(next.webImgUrls.begin(), next.webImgUrls.end(), url) ==
            next.webImgUrls.end()) {
          next.webImgUrls.push_back(url);
        }
      }
    }
    if (resumed_) next.webImgUrls.insert(next.webImgUrls.begin(), *resumed_);
    if (unfinished && current_) next.webImgUrls.insert(next.webImgUrls.begin(), *current_);
    if (current_ && !unfinished) next.seriesProgress.erase(current_->text());
    if (liveness_) liveness_->release();
    return next;
  });
}

bool WorkQueue::rewriteUnderLock(const std::function<QueueData(const Bytes&)>& change) {
  std::optional<std::string> failure;
  try {
    LockedFile file = LockedFile::open(queueFile_, LockedFile::Mode::readWrite);
    QueueData next = change(file.read());
    file.replace(encodeBytes(next, jsonEncoder_), ' ');
    file.sync();
  } catch (const Error& e) {
    failure = e.description();
  }
  // Reported once the lock is gone.
  if (failure) reportUpdateError(*failure);
  return !failure;
}

void WorkQueue::reportUpdateError(const std::string& description) const {
  notifier_.notificationOpen(notice::kQueueUpdateFailed + description);
  log_.log_addMessage(LogCategory::unexpected, logText::kQueueUpdateFailed + description, false);
}

}  // namespace tovrin
