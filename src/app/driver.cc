#include "app/driver.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/notification_throttle.h"
#include "fileio/locked_file.h"
#include "platform/interrupt.h"
#include "queue/work_queue.h"
#include "serial/web_img_url_component.h"

namespace tovrin {

std::string summaryMessage(const FailureTotals& totals) {
  const std::pair<const char*, std::int64_t> counts[] = {
      {"重複URLを無視：", totals.duplicateQty},
      {"数字が無いURL：", totals.rejectedQty},
      {"ダウンロード失敗したファイル：", totals.downloadFailureQty},
      {"DLしたが保存失敗したファイル：", totals.saveFailureQty},
      {"形式変換できなかったファイル：", totals.convertFailureQty},
  };
  std::vector<std::string> lines;
  int kinds = 0;
  for (const auto& [label, qty] : counts) {
    if (qty > 0) ++kinds;
  }
  if (kinds == 0) return "全てのダウンロードが完了しました。";
  if (kinds <= 3) {
    for (const auto& [label, qty] : counts) {
      if (qty > 0) lines.push_back(label + std::to_string(qty));
    }
  }
  if (lines.size() <= 2) lines.insert(lines.begin(), "全処理完了。ただし失敗があります。");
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
};

// Whether `url` is passed over without a request: tried already, or no
// series can be made of it.
bool passedOver(const RunContext& context, const Url& url, const std::unordered_set<Url>& tried) {
  if (tried.contains(url)) return true;
  try {
    SeriesUrl series(url, context.config.downloadTarget.numRange_max);
    return false;
  } catch (const SeriesUrlError&) {
    return true;
  }
}

// Downloads the series of `url`, in the folder where it was cut short when
// `series` says so. Returns whether a stop request cut it short.
bool processUrl(const RunContext& context, const Url& url,
                const std::optional<QueuedSeries>& series, WorkQueue& queue, DriverState& state) {
  auto& [tried, totals, folders, throttle] = state;
  if (tried.contains(url)) {
    ++totals.duplicateQty;
    if (throttle.allows("duplicate")) {
      context.notificationOpen("ダウンロード試行済みなので除外します。\n" + url.text());
    }
    context.log_addMessage(LogCategory::status, "ダウンロード試行済みのため除外。：" + url.text(),
                           false);
    return false;
  }
  tried.insert(url);
  try {
    WebImgUrlComponent component(url, context);
    if (series) component.resumeIn(series->folder, series->walkFinished);
    queue.queueSeriesProgress({component.downloadFolder(), false});
    component.onWalkFinished = [&] {
      queue.queueSeriesProgress({component.downloadFolder(), true});
    };
    WebImgUrlComponent::FailureQty failures = component.downloadSerialFile();
    totals.downloadFailureQty += failures.downloadFailureQty;
    totals.saveFailureQty += failures.downloadFileWriteErrorQty;
    totals.convertFailureQty += failures.downloadedFileConvertErrorQty;
    const std::filesystem::path& folder = component.downloadFolder();
    std::error_code error;
    if (std::filesystem::is_directory(folder, error) &&
        std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
    return component.interrupted();
  } catch (const SeriesUrlError& e) {
    ++totals.rejectedQty;
    if (throttle.allows("rejected")) context.notificationOpen("URLの解析でエラー\n" + url.text());
    context.log_addMessage(LogCategory::failure,
                           "ダウンロード準備でエラー。" + e.description() + "：" + url.text(),
                           false);
    return false;
  }
}

DriverEnd queueInitFailed(const RunContext& context, const Error& e) {
  context.log_addMessage(LogCategory::unexpected,
                         "開始処理の待機物ファイル読み書きでエラーを得た。：" + e.description(),
                         true);
  return DriverEnd::queueUnusable;
}

// The run's last word: the notification, and the terminal's closing lines.
void closeRun(const RunContext& context, const std::string& text, const SeriesFolders& folders) {
  context.notificationOpen(text);
  if (context.progress) context.progress->runEnd(text, folders);
}

}  // namespace

DriverEnd runMainDriver(const RunContext& context) {
  WorkQueue queue(context.localFiles.queueFile, context.jsonEncoder, *context.log, *context.notifier,
                  interruptRequested);
  bool isWorker = false;
  try {
    isWorker = queue.queueInit(context.webImgUrls);
  } catch (const LockedFileError& e) {
    if (e.kind == LockedFileError::Case::flock_waitStopped) return DriverEnd::interrupted;
    return queueInitFailed(context, e);
  } catch (const Error& e) {
    return queueInitFailed(context, e);
  }
  if (!isWorker) {
    closeRun(context, "待機物ファイルに追加しました。", {});
    return DriverEnd::finished;
  }
  context.notificationOpen("ダウンロードを開始します。");

  // The URLs wait in the queue file, not here, so that a worker that dies
  // loses none of them; each is taken from the file as it is started, and
  // those passed over without a request leave it in the same update.
  DriverState state;
  while (true) {
    if (interruptRequested()) {  // the last series ended whole
      queue.queueRelease(/*unfinished=*/false);
      return DriverEnd::interrupted;
    }
    QueueTake take =
        queue.queueNext([&](const Url& url) { return passedOver(context, url, state.tried); });
    for (const Url& url : take.passedOver) {
      processUrl(context, url, std::nullopt, queue, state);
    }
    if (!take.url) break;
    if (processUrl(context, *take.url, take.series, queue, state)) {
      queue.queueRelease(/*unfinished=*/true);  // the series goes back, to resume
      return DriverEnd::interrupted;
    }
  }
  const FailureTotals& totals = state.totals;
  closeRun(context, summaryMessage(totals), state.folders);
  const bool filesFailed =
      totals.downloadFailureQty + totals.saveFailureQty + totals.convertFailureQty > 0;
  return filesFailed ? DriverEnd::finishedWithFailures : DriverEnd::finished;
}

}  // namespace tovrin
