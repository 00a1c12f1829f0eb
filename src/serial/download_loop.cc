// The walk down a series: every number from the copied one to the configured
// minimum, each tried in its candidate spellings until one downloads.
#include <exception>

#include "platform/interrupt.h"
#include "platform/text.h"
#include "serial/web_img_url_component.h"

namespace tovrin {

WebImgUrlComponent::FailureQty WebImgUrlComponent::downloadSerialFile() {
  const std::int64_t numMin = context_.config.downloadTarget.numRange_min;
  auto progressShow = [this](std::int64_t num, bool converting) {
    if (!context_.progress) return;
    context_.progress->seriesUpdate({originalUrl_.fullUrl.lastPathComponent(), num,
                                     static_cast<std::int64_t>(downloadedFiles_.size()),
                                     downloadFailureQty_ + downloadFileWriteErrorQty_, converting});
  };
  // A copied number below the minimum leaves nothing to visit.
  for (std::int64_t num = originalNum_; num >= numMin; --num) {
    if (interruptRequested()) return interruptedEnd();
    progressShow(num, false);
    std::vector<NewUrlElement> candidates = newUrlElementsGenerate(num);
    for (size_t i = 0; i < candidates.size(); ++i) {
      const NewUrlElement& candidate = candidates[i];
      Url url = newUrl(candidate);
      Bytes body;
      try {
        body = context_.downloader->download(url);
      } catch (const std::exception&) {
        if (interruptRequested()) break;
        // Any failure only means this spelling is not there.
        if (i + 1 == candidates.size()) downloadFailure_logAddMessage(candidate);
        continue;
      }
      downloadedFileSave(candidate, url, body);
      newUrlElementPriorityUpdate(candidate);
      break;
    }
    if (num == numMin) break;  // keeps --num from passing below INT64_MIN
  }
  if (interruptRequested()) return interruptedEnd();
  progressShow(numMin, true);
  downloadedFilesConvert();
  if (context_.progress) context_.progress->seriesEnd();
  context_.log_addMessage(LogCategory::status,
                          "連番のダウンロードを終えた。：" + originalUrl_.fullUrl.text(), false);
  return {downloadFailureQty_, downloadFileWriteErrorQty_, downloadedFileConvertErrorQty_};
}

// Asked to stop: the series is left as it is, unconverted.
WebImgUrlComponent::FailureQty WebImgUrlComponent::interruptedEnd() {
  if (context_.progress) context_.progress->seriesEnd();
  context_.log_addMessage(LogCategory::status,
                          "連番のダウンロードを中断した。：" + originalUrl_.fullUrl.text(), false);
  return {downloadFailureQty_, downloadFileWriteErrorQty_, downloadedFileConvertErrorQty_};
}

void WebImgUrlComponent::downloadFailure_logAddMessage(const NewUrlElement& element) {
  const FileNameSplit& name = originalUrl_.fileNameSplit;
  // A decoded name need not be UTF-8; the record must still reach the log.
  std::string message = "ダウンロードできず。：" + originalUrl_.dirUrl.text() + name.left +
                        std::to_string(element.num) + name.right + ".xxx";
  context_.log_addMessage(LogCategory::failure, replaceInvalidUtf8(message), false);
  ++downloadFailureQty_;
}

}  // namespace tovrin
