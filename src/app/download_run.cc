#include "app/download_run.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/browser_cookie_feed.h"
#include "app/clipboard_intake.h"
#include "app/driver.h"
#include "app/run_downloader.h"
#include "catalogue/messages.h"
#include "config/config_init.h"
#include "config/unknown_keys.h"
#include "json/json_encoder.h"
#include "platform/clipboard.h"
#include "platform/local_files.h"
#include "platform/timeline.h"
#include "platform/verbose_trace.h"
#include "queue/queue_listing.h"
#include "serial/series_settings.h"
#include "serial/web_img_url_component.h"

namespace tovrin {
namespace {

// The log's shape and the clock's two texts.
constexpr std::int64_t kLogLineMax = 4000;
constexpr const char* kLogSeparator = ",";
constexpr const char* kLogTimePattern = "yyyy-MM-dd HH:mm:ss ZZZZ";
constexpr const char* kDownloadFolderTimePattern = "yyMMddHHmmssSSS";

// The progress line on a terminal; for a run given its addresses on the
// command line also the closing lines elsewhere; with --verbose the request
// lines take the place of the redrawn line.
std::unique_ptr<ProgressReporter> progressReporter(const CommandLine& line, Desktop& desktop) {
  const int fd = desktop.errorFd();
  if (line.verbose) {
    verboseTraceTo(fd);
    return std::make_unique<ProgressReporter>(fd, /*showsLine=*/false);
  }
  return line.fromClipboard() ? ProgressReporter::forTerminal(fd)
                              : ProgressReporter::forCommandLine(fd);
}

// An early end: the notification, and on a terminal the same text.
RunEnd earlyEnd(Desktop& desktop, ProgressReporter* progress, const char* message, RunEnd end) {
  desktop.notifier().notificationOpen(message);
  if (progress) progress->runEnd(message, {});
  return end;
}

// The configuration file's mistakes, on a terminal only: the log has them
// for every other run.
void showConfigProblems(Desktop& desktop, const LocalFiles& localFiles,
                        const ConfigFileReading& reading) {
  if (!desktop.errorIsTerminal()) return;
  std::vector<std::string> lines = unknownKeyLines(localFiles.configFile);
  for (std::string& line : configProblemLines(reading, localFiles.configFile)) {
    lines.push_back(std::move(line));
  }
  for (const std::string& line : lines) {
    desktop.errorWrite(localFiles.executableName + ": " + line + "\n");
  }
}

// The series of `url`, downloaded by its component and resumed where the
// queue says it was cut short.
SeriesEnd seriesDownload(const SeriesTools& tools, const Url& url,
                         const std::optional<QueuedSeries>& series, DriverQueue& queue) {
  WebImgUrlComponent component(url, tools);
  if (series) component.resumeIn(series->folder, series->walkFinished);
  queue.queueSeriesProgress({component.downloadFolder(), false});
  component.onWalkFinished = [&] { queue.queueSeriesProgress({component.downloadFolder(), true}); };
  const WebImgUrlComponent::FailureQty failures = component.downloadSerialFile();
  return {failures, component.downloadFolder(), component.interrupted(), component.archive()};
}

// The run's timeline, when --trace asks for one: open for the whole run and
// closed, whole, however the run ends.
class RunTimeline {
 public:
  explicit RunTimeline(const std::optional<std::string>& file) {
    if (!file) return;
    timeline::start(*file);
    timeline::nameThread("main");
  }
  ~RunTimeline() { timeline::finish(); }
  RunTimeline(const RunTimeline&) = delete;
  RunTimeline& operator=(const RunTimeline&) = delete;
};

}  // namespace

RunEnd downloadRun(const CommandLine& line, const std::string& argv0,
                   const std::optional<std::string>& operandAddresses, Desktop& desktop,
                   StopSource& stopSource, bool convertDuringWalk) {
  const bool fromClipboard = line.fromClipboard();
  Notifier& notifier = desktop.notifier();
  std::unique_ptr<ProgressReporter> progress = progressReporter(line, desktop);
  std::optional<RunTimeline> runTimeline;
  try {
    runTimeline.emplace(line.trace);
  } catch (const TimelineError& error) {
    desktop.errorWrite(fillIn(terminal::kTraceNotWritten, {line.programName, line.trace.value_or(""),
                                                            errnoText(error.errnoValue)}) +
                       "\n");
    return RunEnd::failed;
  }
  if (argv0.empty()) return earlyEnd(desktop, progress.get(), notice::kExecutableUnknown, RunEnd::failed);

  const LocalFiles localFiles = localFilesFromExecutablePath(argv0);
  const DateFormatter logTime(kLogTimePattern);
  const ActivityLog log(localFiles.logFile, kLogSeparator, kLogLineMax, logTime, desktop);
  const JsonEncoder jsonEncoder;
  ConfigFileReading configReading = configInit(localFiles, jsonEncoder, log, notifier);
  showConfigProblems(desktop, localFiles, configReading);
  Config configRead = std::move(configReading.config);
  if (line.archive) configRead.downloadSave.archive = *line.archive;
  const Config config = std::move(configRead);

  std::optional<std::string> addressText = operandAddresses;
  if (fromClipboard) {
    try {
      addressText = desktop.clipboardText();
    } catch (const ClipboardError&) {
      // A launcher's or a shortcut's own log is where a set-up mistake is
      // looked for: standard error gets the text too, terminal or not.
      notifier.notificationOpen(std::string(notice::kNoClipboardTool));
      desktop.errorWrite(std::string(notice::kNoClipboardTool) + "\n");
      return RunEnd::failed;
    }
  }
  const std::vector<Url> webUrls = webUrlsFromClipboard(addressText);
  if (webUrls.empty()) return earlyEnd(desktop, progress.get(), notice::kNoUrl, RunEnd::noAddress);
  const std::vector<Url> webImgUrls = webUrlsToImageUrls(webUrls, config.downloadTarget.exts);
  if (webImgUrls.empty())
    return earlyEnd(desktop, progress.get(), notice::kNoImageUrl, RunEnd::noAddress);

  // The run's one stop, handed to every job that can block.
  const RunStop stop = stopSource.stop();
  const std::unique_ptr<Downloader> downloader =
      makeRunDownloader(config, localFiles.configFile, log, stop, desktop.clock());
  std::optional<BrowserCookieFeed> browserCookies;
  const std::string cookieBrowser =
      line.cookiesFromBrowser.value_or(config.downloader.cookiesFromBrowser);
  if (!cookieBrowser.empty()) {
    browserCookies.emplace(cookieBrowser, *downloader, log, desktop.clock(), desktop,
                           [&desktop](std::string_view text) { desktop.errorWrite(std::string(text) + "\n"); });
  }
  const ImgDataFormatConverter converter(config.formatConvert.jpegEncode_quality,
                                         config.formatConvert.webpEncode_quality,
                                         config.formatConvert.normalize_isOn);
  if (config.notification.progress) {
    if (ProgressListener* listener = notifier.progressShow([&stopSource] { stopSource.requestFromDesktop(); })) {
      if (!progress) progress = std::make_unique<ProgressReporter>(-1, false);
      progress->listen(listener);
    }
  }

  const DateFormatter folderTime(kDownloadFolderTimePattern);
  const SeriesSettings seriesJobSettings = seriesSettings(config, convertDuringWalk);
  const SeriesTools seriesTools{seriesJobSettings, *downloader, converter, log,
                                desktop,           progress.get(), folderTime, stop};
  WorkQueueFile queue(localFiles.queueFile, jsonEncoder, log, notifier, desktop.clock(), stop);
  if (progress) {
    // Another run may hand series over while one runs: its place counts them.
    progress->followWaiting([&localFiles]() -> std::optional<std::int64_t> {
      try {
        return static_cast<std::int64_t>(queueWaitingQty(localFiles.queueFile));
      } catch (const Error&) {
        return std::nullopt;  // the place as it was: the next take tells
      }
    });
  }
  const DriverTools driverTools{webImgUrls, config.downloadTarget.numRange_max, log, notifier,
                                progress.get(), stop};
  const RunEnd end =
      runMainDriver(driverTools, queue,
                    [&](const Url& url, const std::optional<QueuedSeries>& series, DriverQueue& q) {
                      // The browser's cookies are read again for each series: a login
                      // renewed meanwhile counts.
                      if (browserCookies) browserCookies->refresh(url);
                      return seriesDownload(seriesTools, url, series, q);
                    });

  if (end == RunEnd::failed) return end;
  if (end == RunEnd::stopped) notifier.progressClose();
  log.log_delOverMax();
  return end;
}

}  // namespace tovrin
