#include "app/driver.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/notification_throttle.h"
#include "catalogue/messages.h"
#include "fileio/locked_file.h"
#include "serial/series_url.h"

namespace tovrin {

std::string summaryMessage(const FailureTotals& totals) {
  const std::pair<const char*, std::int64_t> counts[] = {
      {notice::kDuplicateQty, totals.duplicateQty},
      {notice::kRejectedQty, totals.rejectedQty},
      {notice::kDownloadFailureQty, totals.downloadFailureQty},
      {notice::kSaveFailureQty, totals.saveFailureQty},
      {notice::kConvertFailureQty, totals.convertFailureQty},
  };
  std::vector<std::string> lines;
  int kinds = 0;
  for (const auto& [label, qty] : counts) {
    if (qty > 0) ++kinds;
  }
  if (kinds == 0) return notice::kAllDone;
  if (kinds <= 3) {
    for (const auto& [label, qty] : counts) {
      if (qty > 0) lines.push_back(label + std::to_string(qty));
    }
  }
  if (lines.size() <= 2) lines.insert(lines.begin(), notice::kDoneWithFailures);
  std::string message;
  for (const std::string& line : lines) {
    if (!message.empty()) message += "\n";
    message += line;
  }
  return message;
}

namespace {

// Each series folder that received files, in the order of the series.
using SeriesFolders = std::vector<std::filesystem::path>;

// What the driver keeps from one URL to the next.
struct DriverState {
  std::unordered_set<Url> tried;
  FailureTotals totals;
  SeriesFolders folders;
  NotificationThrottle throttle;  // URLs passed over: the first few are shown
  std::int64_t seriesStarted = 0;  // for the series' place in the progress
};

// Whether `url` is passed over without a request: tried already, or no
// series can be made of it.
bool passedOver(const DriverTools& tools, const Url& url, const std::unordered_set<Url>& tried) {
  if (tried.contains(url)) return true;
  try {
    SeriesUrl series(url, tools.numRange_max);
    return false;
  } catch (const SeriesUrlError&) {
    return true;
  }
}

// Downloads the series of `url`, in the folder where it was cut short when
// `series` says so. Returns whether a stop request cut it short.
bool processUrl(const DriverTools& tools, const Url& url, const std::optional<QueuedSeries>& series,
                DriverQueue& queue, const SeriesDownload& seriesDownload, DriverState& state) {
  auto& tried = state.tried;
  auto& totals = state.totals;
  auto& folders = state.folders;
  auto& throttle = state.throttle;
  if (tried.contains(url)) {
    ++totals.duplicateQty;
    if (throttle.allows("duplicate")) {
      tools.notifier.notificationOpen(notice::kAlreadyTried + url.text());
    }
    tools.log.log_addMessage(LogCategory::status, logText::kAlreadyTriedSkipped + url.text(),
                             false);
    return false;
  }
  tried.insert(url);
  try {
    const SeriesEnd end = seriesDownload(url, series, queue);
    totals.downloadFailureQty += end.failures.downloadFailureQty;
    totals.saveFailureQty += end.failures.downloadFileWriteErrorQty;
    totals.convertFailureQty += end.failures.downloadedFileConvertErrorQty;
    // A packed series is shown as its archive.
    std::error_code error;
    const std::filesystem::path& shown = end.archive.empty() ? end.folder : end.archive;
    if (std::filesystem::exists(shown, error) &&
        std::find(folders.begin(), folders.end(), shown) == folders.end()) {
      folders.push_back(shown);
    }
    return end.interrupted;
  } catch (const SeriesUrlError& e) {
    ++totals.rejectedQty;
    if (throttle.allows("rejected"))
      tools.notifier.notificationOpen(notice::kUrlUnparsable + url.text());
    tools.log.log_addMessage(
        LogCategory::failure,
        logText::kPreparationFailed + e.description() + separator::kColon + url.text(), false);
    return false;
  }
}

RunEnd queueInitFailed(const DriverTools& tools, const Error& e) {
  tools.log.log_addMessage(LogCategory::unexpected, logText::kQueueStartFailed + e.description(),
                           true);
  return RunEnd::failed;
}

// The run's last word: the notification, and the terminal's closing lines.
void closeRun(const DriverTools& tools, const std::string& text, const SeriesFolders& folders) {
  tools.notifier.closingNotificationOpen(text, folders);
  if (tools.progress) tools.progress->runEnd(text, folders);
}

// Registers the run's URLs in the queue. Nothing when this run is the
// worker; else how the run ends: handed over to the worker, or failed.
std::optional<RunEnd> queueJoin(const DriverTools& tools, DriverQueue& queue) {
  try {
    if (queue.queueInit(tools.ownUrls)) return std::nullopt;
  } catch (const LockedFileError& e) {
    if (e.kind == LockedFileError::Case::flock_waitStopped) return RunEnd::stopped;
    return queueInitFailed(tools, e);
  } catch (const Error& e) {
    return queueInitFailed(tools, e);
  }
  closeRun(tools, notice::kAddedToQueue, {});
  return RunEnd::finished;
}

// Works the queue until it is empty. The URLs wait in the queue file, not
// here, so that a worker that dies loses none of them; each is taken from
// the file as it is started, and those passed over without a request leave
// it in the same update. Returns false when a stop request ended it.
bool queueWork(const DriverTools& tools, DriverQueue& queue, const SeriesDownload& seriesDownload,
               DriverState& state) {
  while (true) {
    if (tools.stop.requested()) {  // the last series ended whole
      queue.queueRelease(/*unfinished=*/false);
      return false;
    }
    QueueTake take =
        queue.queueNext([&](const Url& url) { return passedOver(tools, url, state.tried); });
    for (const Url& url : take.passedOver) {
      processUrl(tools, url, std::nullopt, queue, seriesDownload, state);
    }
    if (!take.url) return true;
    const std::int64_t index = ++state.seriesStarted;
    if (tools.progress) {
      tools.progress->seriesPosition(index, index + static_cast<std::int64_t>(take.waitingQty));
    }
    if (processUrl(tools, *take.url, take.series, queue, seriesDownload, state)) {
      queue.queueRelease(/*unfinished=*/true);  // the series goes back, to resume
      return false;
    }
  }
}

// Sums the run up; the end says whether any file failed.
RunEnd runSummary(const DriverTools& tools, const DriverState& state) {
  const FailureTotals& totals = state.totals;
  closeRun(tools, summaryMessage(totals), state.folders);
  const bool filesFailed =
      totals.downloadFailureQty + totals.saveFailureQty + totals.convertFailureQty > 0;
  return filesFailed ? RunEnd::finishedWithFailures : RunEnd::finished;
}

}  // namespace

RunEnd runMainDriver(const DriverTools& tools, DriverQueue& queue,
                        const SeriesDownload& seriesDownload) {
  if (std::optional<RunEnd> end = queueJoin(tools, queue)) return *end;
  tools.notifier.notificationOpen(notice::kDownloadStarting);
  DriverState state;
  if (!queueWork(tools, queue, seriesDownload, state)) {
    // Stopped from the desktop, which waits for an answer; a signal's
    // sender sees the run end.
    if (tools.stop.fromDesktop()) closeRun(tools, notice::kStoppedByUser, state.folders);
    return RunEnd::stopped;
  }
  return runSummary(tools, state);
}

WorkQueueFile::WorkQueueFile(const std::filesystem::path& queueFile, const JsonEncoder& jsonEncoder,
                             const ActivityLog& log, Notifier& notifier, WallClock clock,
                             const RunStop& stop)
    : queue_(queueFile, jsonEncoder, log, notifier, std::move(clock), stop.predicate()) {}

bool WorkQueueFile::queueInit(const std::vector<Url>& ownUrls) { return queue_.queueInit(ownUrls); }

QueueTake WorkQueueFile::queueNext(const std::function<bool(const Url&)>& passOver) {
  return queue_.queueNext(passOver);
}

void WorkQueueFile::queueSeriesProgress(const QueuedSeries& series) {
  queue_.queueSeriesProgress(series);
}

void WorkQueueFile::queueRelease(bool unfinished) { queue_.queueRelease(unfinished); }

}  // namespace tovrin
