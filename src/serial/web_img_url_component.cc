/*
 * Downloads one numbered image series and turns it into saved, converted and optionally packed
 * pages. downloadSerialFile drives it: the walk calls back through the Steps overrides, which save
 * each body, hand the page to the conversion and pass the spelling just found to the candidate
 * order; then come the conversion pass and the archive. A failed number or write goes to the log
 * and the tally, and the run goes on. resumeIn, called before downloadSerialFile, fills
 * savedBefore_, which tells the later steps which numbers to leave unrequested.
 */
#include "serial/web_img_url_component.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <system_error>

#include "catalogue/messages.h"
#include "text/text.h"
#include "platform/timeline.h"
#include "platform/verbose_trace.h"
#include "serial/series_file.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// extMax is the longest of the listed extensions and the forced one: jpg, webp and a forced png
// give 4.
SeriesFolder::Naming namingFor(const SeriesUrl& url, const SeriesSettings& settings) {
  size_t extMax = settings.conversion.force.size();
  for (const std::string& ext : settings.conversion.exts) extMax = std::max(extMax, ext.size());
  return {url.name(), settings.zeroPadding, settings.zeroPaddingDigitMin, extMax};
}

}  // namespace

// Members are initialised in the order the header declares them, so url_ has to stay above order_,
// folder_ and conversion_, which are built from it. An address whose number is refused throws
// there, before a folder is named.
WebImgUrlComponent::WebImgUrlComponent(const Url& url, const SeriesTools& tools)
    : tools_(tools),
      url_(url, tools.settings.numMax),
      order_(url_, tools.settings.conversion.exts),
      folder_(seriesFolderNew(tools.settings.directory, tools.settings.timestampFolder,
                              tools.folderTime.string(tools.desktop.now())),
              namingFor(url_, tools.settings)),
      conversion_(tools.conversionTools(), url_.seriesText()) {}

// Each check comes before the first change, so a refusal leaves the component on its new folder,
// ready to download from the start.
bool WebImgUrlComponent::resumeIn(const fs::path& folder, bool walkFinished) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return false;
  // Only a folder this configuration would have made: a record edited by
  // hand cannot send files elsewhere.
  const fs::path& directory = tools_.settings.directory;
  // With timestamp folders on, the folder must sit directly in the download directory: for /dl and
  // /other/_a the expected path is /dl/_a, which differs, and the call is refused. With them off,
  // only the directory itself will do.
  const fs::path expected =
      tools_.settings.timestampFolder ? directory / folder.filename() : directory;
  // is_directory above follows links, so a link placed in the download directory gets this far and
  // is turned away here.
  if (folder.lexically_normal() != expected.lexically_normal() || fs::is_symlink(folder, error)) {
    return false;
  }
  folder_.moveTo(folder);
  walkFinishedBefore_ = walkFinished;
  savedBefore_ = folder_.savedFiles(tools_.settings.walk.numMin, url_.num());
  if (!savedBefore_.empty()) conversion_.resumed();
  tools_.log.log_addMessage(LogCategory::status,
                            logText::kSeriesResumed + url_.split().fullUrl.text() +
                                separator::kColon + Url::fromFilePath(folder, true).text(),
                            false);
  return true;
}

WebImgUrlComponent::FailureQty WebImgUrlComponent::downloadSerialFile() {
  const WalkSettings& walkSettings = tools_.settings.walk;
  Downloader& downloader = tools_.downloader;
  std::error_code ignored;  // a directory that cannot be made fails the large bodies only
  fs::create_directories(walkSettings.spillDir, ignored);

  // The line says so while a retry waits for the time the server asked.
  struct OnWaitReset {
    Downloader& downloader;
    // Runs on each way out, the interrupted ones included, because the callback set below captures
    // this component and the downloader is only borrowed.
    ~OnWaitReset() { downloader.onWait = nullptr; }
  } onWaitReset{downloader};
  if (tools_.progress) downloader.onWait = [&](double seconds) { progressShow(false, seconds); };

  tally_.reasonsTake();
  interrupted_ = false;
  progressNum_ = url_.num();
  SeriesWalk walk(downloader, walkSettings, tools_.stop);
  // Optional, so that reset can close the phase before the conversion starts; on a stop it closes
  // at the return, after interruptedEnd has run.
  std::optional<timeline::Scope> walkPhase(std::in_place, "walk");
  // The walk returns false only when a stop was asked for. Missing numbers and failed writes do
  // not end it.
  if (!walk.walk(url_.num(), *this)) return interruptedEnd();
  walkPhase.reset();
  downloadFailureReasons_logAddMessage();
  // Skipped for a stopped walk, whose lower numbers may still be unasked.
  if (onWalkFinished) onWalkFinished();
  progressNum_ = walkSettings.numMin;
  progressShow(true);
  downloadedFilesConvert();
  // A stop during the conversion also skips the packing, which would otherwise take in pages not
  // yet converted.
  if (tools_.stop.requested()) return interruptedEnd();
  seriesPack();
  if (tools_.progress) tools_.progress->seriesEnd();
  tools_.log.log_addMessage(LogCategory::status,
                            logText::kSeriesFinished + url_.split().fullUrl.text(), false);
  return tally_.qty();
}

// Asked to stop: the series is left as it is, its files not yet converted
// still in their downloaded format.
WebImgUrlComponent::FailureQty WebImgUrlComponent::interruptedEnd() {
  interrupted_ = true;
  if (timelineOn()) timeline::mark("stop");
  conversion_.abandon();
  if (tools_.progress) tools_.progress->seriesEnd(/*stopped=*/true);
  downloadFailureReasons_logAddMessage();
  tools_.log.log_addMessage(LogCategory::status,
                            logText::kSeriesStopped + url_.split().fullUrl.text(), false);
  return tally_.qty();
}

void WebImgUrlComponent::progressShow(bool converting, double waitSeconds) const {
  if (!tools_.progress) return;
  const FailureQty& qty = tally_.qty();
  // Pages that could not be written count as failures beside the missing numbers, and the wait is
  // rounded up: 0.2 seconds becomes 1, while 0 means no wait.
  SeriesProgress progress{url_.split().fullUrl.fileName(),
                          progressNum_,
                          static_cast<std::int64_t>(downloadedFiles().size()),
                          qty.downloadFailureQty + qty.downloadFileWriteErrorQty,
                          converting || packing_,
                          static_cast<std::int64_t>(std::ceil(waitSeconds)),
                          url_.num(),
                          tools_.settings.walk.numMin,
                          conversion_.afterWalkQty()};
  progress.packing = packing_;
  tools_.progress->seriesUpdate(progress);
}

std::vector<NewUrlElement> WebImgUrlComponent::newUrlElementsGenerate(std::int64_t num) const {
  // An empty list makes the walk pass the number by: no request goes out and notFound is not
  // called, so it is not counted as missing.
  if (walkFinishedBefore_ || savedBefore_.contains(num)) return {};
  return order_.newUrlElementsGenerate(num);
}

Url WebImgUrlComponent::newUrl(const NewUrlElement& element) const { return url_.newUrl(element); }

void WebImgUrlComponent::newUrlElementPriorityUpdate(const NewUrlElement& element) {
  order_.newUrlElementPriorityUpdate(element);
}

void WebImgUrlComponent::numberStart(std::int64_t num) {
  progressNum_ = num;
  // Pages from before are taken up first, so the count shown next includes them and the files stay
  // in walk order.
  savedBeforeTakeUp(num);
  progressShow(false);
}

void WebImgUrlComponent::downloaded(const NewUrlElement& element, const Url& url,
                                    DownloadedBody body) {
  downloadedFileSave(element, url, std::move(body));
  // Done even when the write failed, since the spelling did exist on the server: 2 found as png
  // makes 1 start with png.
  newUrlElementPriorityUpdate(element);
}

void WebImgUrlComponent::notHeld(const NewUrlElement& element, const Url& url,
                                 const std::string& reason) {
  downloadedFileSaveFailed(url, reason);
  newUrlElementPriorityUpdate(element);
}

void WebImgUrlComponent::notFound(const NewUrlElement& last, const std::string& reason) {
  downloadFailure_logAddMessage(last);
  tally_.downloadFailureReasonCount(reason);
}

void WebImgUrlComponent::downloadFailure_logAddMessage(const NewUrlElement& element) {
  tools_.log.log_addMessage(LogCategory::failure,
                            logText::kNumberFailed + url_.missingText(element.num), false);
  tally_.downloadFailed();
  failedNums_.push_back(element.num);
}

void WebImgUrlComponent::downloadFailureReasons_logAddMessage() {
  // One record for each distinct reason: two numbers ending in HTTP 404 give a single line with a
  // count of 2.
  for (const auto& [reason, count] : tally_.reasonsTake()) {
    tools_.log.log_addMessage(LogCategory::failure,
                              logText::kFailureReasonQty + reason + separator::kColon +
                                  std::to_string(count) + logText::kQtyUnit,
                              false);
  }
}

void WebImgUrlComponent::downloadedFileSave(const NewUrlElement& element, const Url& url,
                                            DownloadedBody body) {
  fs::path file;
  const timeline::Scope saving("save");
  try {
    file = folder_.save(element, body);
  } catch (const Error& error) {
    // A page that was not written is not handed to the conversion, so it is absent from
    // downloadedFiles() too.
    return downloadedFileSaveFailed(url, error.description());
  }
  // A body kept in memory spares the conversion reading its file back.
  std::optional<Bytes> bytes;
  // A body spilled to a file leaves bytes without a value, and the conversion gets only the path.
  if (!body.file) bytes = std::move(body.bytes);
  conversion_.pageSaved(element.ext, file, std::move(bytes));
}

void WebImgUrlComponent::downloadedFileSaveFailed(const Url& url, const std::string& reason) {
  tools_.log.log_addMessage(LogCategory::unexpected,
                            logText::kSaveFailed + reason + separator::kColon + url.text(), false);
  tally_.writeFailed();
}

void WebImgUrlComponent::savedBeforeTakeUp(std::int64_t num) {
  auto found = savedBefore_.find(num);
  if (found == savedBefore_.end()) return;
  for (const fs::path& file : found->second) {
    verboseTrace(fillIn(trace::kSavedBefore, {file.string()}));
    conversion_.pageSavedBefore(file);
  }
}

void WebImgUrlComponent::downloadedFilesConvert() {
  conversion_.finish();
  tally_.convertFailed(conversion_.failedQty());
}

ComicInfoText WebImgUrlComponent::comicInfoText() const {
  std::vector<std::int64_t> failed = failedNums_;
  if (walkFinishedBefore_) {
    // The walk ended in an earlier run: the numbers it left without a page.
    for (std::int64_t num = url_.num(); num >= tools_.settings.walk.numMin; --num) {
      if (!savedBefore_.contains(num)) failed.push_back(num);
    }
  }
  // The walk adds numbers downwards, 11 before 0; they are put in ascending order, which unique
  // also needs because it drops only neighbouring repeats.
  std::sort(failed.begin(), failed.end());
  failed.erase(std::unique(failed.begin(), failed.end()), failed.end());
  return {url_.split().fullUrl.fileStem(), addressWithoutSecrets(url_.split().fullUrl),
          std::move(failed)};
}

void WebImgUrlComponent::seriesPack() {
  const SeriesSettings& settings = tools_.settings;
  if (settings.archive.empty()) return;
  const std::vector<fs::path> pages = conversion_.pagesNow();
  if (pages.empty()) return;
  const timeline::Scope phase("archive");
  // Set for this one progress call only; the flag is cleared before the writing starts.
  packing_ = true;
  progressShow(true);
  packing_ = false;
  const fs::path folder = folder_.path();
  const std::string folderText = Url::fromFilePath(folder, true).text();
  SeriesArchive archive;
  try {
    archive = seriesArchiveWrite(folder, pages, comicInfoText(),
                                 std::chrono::system_clock::to_time_t(tools_.desktop.now()));
  } catch (const Error& error) {
    const std::string text = logText::kArchiveFailed + error.description() + separator::kColon +
                             folderText;
    tools_.log.log_addMessage(LogCategory::failure, text, false);
    if (tools_.progress) tools_.progress->printLine(text);
    // archive_ stays empty and the folder is not trashed, so the pages remain where they were
    // saved.
    return;
  }
  archive_ = archive.path;
  verboseTrace(fillIn(trace::kPacked, {std::to_string(archive.pageQty),
                                       std::to_string(archive.byteQty), archive.path.string()}));
  // An archive packed before the run that made it was killed was logged then.
  if (!archive.packedBefore) {
    tools_.log.log_addMessage(
        LogCategory::status,
        logText::kArchiveMade + Url::fromFilePath(archive.path, false).text(), false);
  }
  // A folder shared by every series (the developer's setting) is never trashed.
  if (settings.archiveKeepFolder || !settings.timestampFolder) {
    return;
  }
  // Reached only once the archive is written. If the move throws, that is logged and the series
  // still ends as finished.
  try {
    tools_.desktop.moveToTrash(folder);
  } catch (const std::exception& e) {
    tools_.log.log_addMessage(LogCategory::unexpected,
                              logText::kArchiveFolderTrashFailed + std::string(e.what()) +
                                  separator::kColon + folderText,
                              false);
  }
}

}  // namespace tovrin
