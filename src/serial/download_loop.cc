// The walk down a series: every number from the copied one to the configured
// minimum, each tried in its candidate spellings until one downloads.
#include <cmath>
#include <exception>
#include <optional>
#include <system_error>

#include "platform/interrupt.h"
#include "serial/failure_reason.h"
#include "serial/lookahead.h"
#include "serial/web_img_url_component.h"

namespace tovrin {

WebImgUrlComponent::FailureQty WebImgUrlComponent::downloadSerialFile() {
  const std::int64_t numMin = context_.config.downloadTarget.numRange_min;
  Downloader& downloader = *context_.downloader;
  // Large bodies are kept in the download directory until they are linked
  // into the series folder below it: the same filesystem, so no copy.
  const std::filesystem::path spillDir = context_.config.downloadSave.directory.filePath();
  std::error_code ignored;  // a directory that cannot be made fails the large bodies only
  std::filesystem::create_directories(spillDir, ignored);

  std::int64_t num = originalNum_;
  auto progressShow = [this, &num](bool converting, double waitSeconds = 0) {
    if (!context_.progress) return;
    context_.progress->seriesUpdate({originalUrl_.fullUrl.fileName(), num,
                                     static_cast<std::int64_t>(downloadedFiles_.size()),
                                     downloadFailureQty_ + downloadFileWriteErrorQty_, converting,
                                     static_cast<std::int64_t>(std::ceil(waitSeconds))});
  };
  // The line says so while a retry waits for the time the server asked.
  struct OnWaitReset {
    Downloader& downloader;
    ~OnWaitReset() { downloader.onWait = nullptr; }
  } onWaitReset{downloader};
  if (context_.progress) downloader.onWait = [&](double seconds) { progressShow(false, seconds); };

  // With several requests allowed, they are sent ahead of the walk; the
  // walk itself is the same either way.
  std::optional<Lookahead> lookahead;
  if (context_.config.downloader.parallelRequests > 1) {
    lookahead.emplace(downloader, spillDir, *this, numMin,
                      static_cast<int>(std::min<std::int64_t>(
                          context_.config.downloader.parallelRequests, 1024)));
  }
  downloadFailureReasons_.clear();
  interrupted_ = false;

  // A copied number below the minimum leaves nothing to visit.
  for (; num >= numMin; --num) {
    if (interruptRequested()) return interruptedEnd();
    savedBeforeTakeUp(num);
    progressShow(false);
    std::vector<NewUrlElement> candidates = newUrlElementsGenerate(num);
    for (size_t i = 0; i < candidates.size(); ++i) {
      const NewUrlElement& candidate = candidates[i];
      Url url = newUrl(candidate);
      DownloadedBody body;
      try {
        body = lookahead ? lookahead->take(num, candidates, i) : downloader.download(url, spillDir);
      } catch (const LocalError& error) {
        // The spelling is there, but this machine could not hold its body.
        downloadedFileSaveFailed(url, downloadFailureReason(error));
        newUrlElementPriorityUpdate(candidate);
        break;
      } catch (const std::exception& error) {
        if (interruptRequested()) break;
        // Any other failure only means this spelling is not there.
        if (i + 1 == candidates.size()) {
          downloadFailure_logAddMessage(candidate);
          downloadFailureReasonCount(downloadFailureReason(error));
        }
        continue;
      }
      downloadedFileSave(candidate, url, std::move(body));
      newUrlElementPriorityUpdate(candidate);
      break;
    }
    if (num == numMin) break;  // keeps --num from passing below INT64_MIN
  }
  lookahead.reset();  // nothing more in flight
  if (interruptRequested()) return interruptedEnd();
  downloadFailureReasons_logAddMessage();
  if (onWalkFinished) onWalkFinished();
  num = numMin;
  progressShow(true);
  downloadedFilesConvert();
  if (interruptRequested()) return interruptedEnd();
  if (context_.progress) context_.progress->seriesEnd();
  context_.log_addMessage(LogCategory::status,
                          "連番のダウンロードを終えた。：" + originalUrl_.fullUrl.text(), false);
  return {downloadFailureQty_, downloadFileWriteErrorQty_, downloadedFileConvertErrorQty_};
}

// Asked to stop: the series is left as it is, its files not yet converted
// still in their downloaded format.
WebImgUrlComponent::FailureQty WebImgUrlComponent::interruptedEnd() {
  interrupted_ = true;
  if (context_.progress) context_.progress->seriesEnd();
  downloadFailureReasons_logAddMessage();
  context_.log_addMessage(LogCategory::status,
                          "連番のダウンロードを中断した。：" + originalUrl_.fullUrl.text(), false);
  return {downloadFailureQty_, downloadFileWriteErrorQty_, downloadedFileConvertErrorQty_};
}

void WebImgUrlComponent::downloadFailure_logAddMessage(const NewUrlElement& element) {
  const FileNameSplit& name = originalUrl_.fileNameSplit;
  // A decoded name need not be UTF-8: the log writer repairs it.
  std::string message = "ダウンロードできず。：" + originalUrl_.dirUrl.text() + name.left +
                        std::to_string(element.num) + name.right + ".xxx";
  context_.log_addMessage(LogCategory::failure, message, false);
  ++downloadFailureQty_;
}

void WebImgUrlComponent::downloadFailureReasonCount(const std::string& reason) {
  for (auto& [known, count] : downloadFailureReasons_) {
    if (known == reason) {
      ++count;
      return;
    }
  }
  downloadFailureReasons_.emplace_back(reason, 1);
}

void WebImgUrlComponent::downloadFailureReasons_logAddMessage() {
  for (const auto& [reason, count] : downloadFailureReasons_) {
    context_.log_addMessage(
        LogCategory::failure,
        "ダウンロード失敗の理由：" + reason + "：" + std::to_string(count) + "件", false);
  }
  downloadFailureReasons_.clear();
}

}  // namespace tovrin
