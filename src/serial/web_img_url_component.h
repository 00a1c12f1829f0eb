// One numbered image URL and the download of its series: the candidate
// spellings of every number, the walk down to the configured minimum, the
// saving of each file and the conversion pass that makes the series uniform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/downloader.h"
#include "platform/bytes.h"
#include "platform/error.h"
#include "platform/url.h"
#include "serial/num_split.h"
#include "serial/run_context.h"

namespace tovrin {

class WebImgUrlComponent {
 public:
  enum class LetterCase { upper, lower };

  struct NewUrlElementPriority {
    bool zeroPadding;
    std::vector<std::string> exts;
    LetterCase extLetterCase;
    std::optional<std::string> extOriginalOpt;  // the URL's own mixed-case extension
  };

  struct NewUrlElement {
    std::int64_t num;
    bool zeroPadding;
    std::string ext;
    bool operator==(const NewUrlElement&) const = default;
  };

  struct FailureQty {
    std::int64_t downloadFailureQty = 0;
    std::int64_t downloadFileWriteErrorQty = 0;
    std::int64_t downloadedFileConvertErrorQty = 0;
  };

  class MyError : public Error {
   public:
    enum class Case { argUrl_numToInt_failed, argUrl_numMax_over };
    explicit MyError(Case kind);
    Case kind;
  };

  // Reads the number out of the URL and names the series folder; touches no
  // file. Throws MyError.
  WebImgUrlComponent(const Url& url, const RunContext& context);

  // Walks the series from originalNum down to numRange_min, then runs the
  // conversion pass. Never throws.
  FailureQty downloadSerialFile();

  const SplitUrl& originalUrl() const { return originalUrl_; }
  std::int64_t originalNum() const { return originalNum_; }
  const NewUrlElementPriority& newUrlElementPriority() const { return newUrlElementPriority_; }
  const std::filesystem::path& downloadFolder() const { return downloadFolder_; }
  const std::vector<std::filesystem::path>& downloadedFiles() const { return downloadedFiles_; }
  const std::string& downloadedFileConvertToExt() const { return downloadedFileConvertToExt_; }
  std::int64_t downloadedFileConvertErrorQty() const { return downloadedFileConvertErrorQty_; }

  // The steps of a series, public so that tests can drive them one by one.
  std::string fileNameNum_zeroPadded(std::int64_t num) const;
  std::vector<NewUrlElement> newUrlElementsGenerate(std::int64_t num) const;
  Url newUrl(const NewUrlElement& element) const;
  void newUrlElementPriorityUpdate(const NewUrlElement& element);
  void downloadFailure_logAddMessage(const NewUrlElement& element);
  // Counts the reason a number's last candidate failed; the series ends with
  // one record per reason and its count, in the order first seen.
  void downloadFailureReasonCount(const std::string& reason);
  void downloadFailureReasons_logAddMessage();
  std::filesystem::path saveUrlWithSuffix(const NewUrlElement& element) const;
  // Saves a downloaded body whole under saveUrlWithSuffix's kind of name,
  // never replacing a file, and records it; a failed write leaves no file
  // and is logged and counted. `url` is the address it came from.
  void downloadedFileSave(const NewUrlElement& element, const Url& url, DownloadedBody body);
  void downloadedFileSave(const NewUrlElement& element, const Url& url, const Bytes& bytes) {
    downloadedFileSave(
        element, url,
        DownloadedBody{bytes, std::nullopt, static_cast<std::int64_t>(bytes.size()), ""});
  }
  // Logs and counts a body from `url` that could not be saved, and why.
  void downloadedFileSaveFailed(const Url& url, const std::string& reason);
  void downloadedFileConvertToExtUpdate(const std::string& ext);
  void downloadedFilesConvert();

 private:
  // A saved file's name before its collision suffix: `base` + "." + `ext`.
  // Creates downloadFolder (its name limit is read there).
  struct SaveName {
    std::string base;
    std::string ext;
  };
  SaveName saveNameMake(const NewUrlElement& element) const;
  FailureQty interruptedEnd();
  // Stable: entries equal to `ext` move to the front, the rest keep their order.
  static void extsMoveToFront(std::vector<std::string>& exts, const std::string& ext);

  const RunContext& context_;
  SplitUrl originalUrl_;
  std::int64_t originalNum_ = 0;
  NewUrlElementPriority newUrlElementPriority_;
  std::filesystem::path downloadFolder_;
  std::int64_t downloadFailureQty_ = 0;
  std::int64_t downloadFileWriteErrorQty_ = 0;
  std::vector<std::filesystem::path> downloadedFiles_;
  std::string downloadedFileConvertToExt_;
  std::int64_t downloadedFileConvertErrorQty_ = 0;
  std::vector<std::pair<std::string, std::int64_t>> downloadFailureReasons_;
};

}  // namespace tovrin
