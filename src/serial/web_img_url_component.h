// One numbered image URL and the download of its series: the candidate
// spellings of every number, the walk down to the configured minimum, the
// saving of each file and the conversion pass that makes the series uniform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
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

// A URL that names no series: its file name has no usable number.
class SeriesUrlError : public Error {
 public:
  enum class Case { argUrl_numToInt_failed, argUrl_numMax_over };
  explicit SeriesUrlError(Case kind);
  Case kind;
};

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

  // Reads the number out of the URL and names the series folder; touches no
  // file. Throws SeriesUrlError.
  WebImgUrlComponent(const Url& url, const RunContext& context);

  // Continues a series cut short in `folder` instead of a new folder: a
  // number whose page is already saved there is not requested again, and
  // after a finished walk nothing is requested at all, only the conversion
  // is completed. Returns false, and changes nothing, when the folder is gone.
  bool resumeIn(const std::filesystem::path& folder, bool walkFinished);

  // Walks the series from originalNum down to numRange_min, then runs the
  // conversion pass. Never throws. A stop request ends it between numbers
  // or between converted files; interrupted() then says so.
  FailureQty downloadSerialFile();
  bool interrupted() const { return interrupted_; }
  // Called once the walk is over, before the conversion pass.
  std::function<void()> onWalkFinished;

  const SplitUrl& originalUrl() const { return originalUrl_; }
  std::int64_t originalNum() const { return originalNum_; }
  const NewUrlElementPriority& newUrlElementPriority() const { return newUrlElementPriority_; }
  const std::filesystem::path& downloadFolder() const { return downloadFolder_; }
  const std::vector<std::filesystem::path>& downloadedFiles() const { return downloadedFiles_; }
  const std::string& downloadedFileConvertToExt() const { return downloadedFileConvertToExt_; }
  std::int64_t downloadedFileConvertErrorQty() const { return downloadedFileConvertErrorQty_; }

  // The steps of a series, public so that tests can drive them one by one.
  std::string fileNameNum_zeroPadded(std::int64_t num) const;
  // Empty for a number that a resumed series saved before.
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
  // The number whose saved name, before any collision suffix, is `stem`.
  std::optional<std::int64_t> savedStemNum(const std::string& stem) const;
  // Takes up the files saved for `num` before the series was resumed.
  void savedBeforeTakeUp(std::int64_t num);
  // Whether the converted twin of `file` was saved before a resume.
  bool convertedBefore(const std::filesystem::path& file) const;
  // Moves a converted file's original to the Trash; a failure is logged.
  void trashOrLog(const std::filesystem::path& file);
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
  // A resumed series: the files found in its folder by number, and whether
  // its walk had ended.
  std::map<std::int64_t, std::vector<std::filesystem::path>> savedBefore_;
  bool walkFinishedBefore_ = false;
  bool interrupted_ = false;
};

}  // namespace tovrin
