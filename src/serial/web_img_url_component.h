// One numbered image URL and the download of its series: it owns the parts
// that split the URL, order the spellings, keep the series folder, tally the
// failures and convert the series, and answers the walk's steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "address/url.h"
#include "serial/candidate_order.h"
#include "serial/failure_tally.h"
#include "serial/series_archive.h"
#include "serial/series_conversion.h"
#include "serial/series_folder.h"
#include "serial/series_tools.h"
#include "serial/series_url.h"
#include "serial/series_walk.h"

namespace tovrin {

class WebImgUrlComponent : private SeriesWalk::Steps {
 public:
  using LetterCase = CandidateOrder::LetterCase;
  using NewUrlElementPriority = CandidateOrder::Priority;
  using NewUrlElement = tovrin::NewUrlElement;
  using FailureQty = tovrin::FailureQty;

  // Reads the number out of the URL and names the series folder; touches no
  // file. Throws SeriesUrlError.
  WebImgUrlComponent(const Url& url, const SeriesTools& tools);

  // Continues a series cut short in `folder` instead of a new folder: a
  // number whose page is already saved there is not requested again, and
  // after a finished walk nothing is requested at all, only the conversion
  // is completed. Returns false, and changes nothing, when the folder is gone
  // or is not one of the configured download directory's series folders.
  bool resumeIn(const std::filesystem::path& folder, bool walkFinished);

  // Walks the series from originalNum down to numRange_min, runs the
  // conversion pass, then packs the series when an archive is configured.
  // Never throws. A stop request ends it between numbers
  // or between converted files; interrupted() then says so.
  FailureQty downloadSerialFile();
  bool interrupted() const { return interrupted_; }
  // Called once the walk is over, before the conversion pass.
  std::function<void()> onWalkFinished;

  const SplitUrl& originalUrl() const { return url_.split(); }
  std::int64_t originalNum() const { return url_.num(); }
  const NewUrlElementPriority& newUrlElementPriority() const { return order_.priority(); }
  const std::filesystem::path& downloadFolder() const { return folder_.path(); }
  const std::vector<std::filesystem::path>& downloadedFiles() const { return conversion_.files(); }
  const std::string& downloadedFileConvertToExt() const { return conversion_.convertToExt(); }
  // The archive the series was packed into; empty when there is none.
  const std::filesystem::path& archive() const { return archive_; }
  std::int64_t downloadedFileConvertErrorQty() const {
    return tally_.qty().downloadedFileConvertErrorQty;
  }

 private:
  // The walk's steps (SeriesWalk::Steps). Empty for a number a resumed
  // series saved before.
  std::vector<NewUrlElement> newUrlElementsGenerate(std::int64_t num) const override;
  Url newUrl(const NewUrlElement& element) const override;
  void numberStart(std::int64_t num) override;
  void downloaded(const NewUrlElement& element, const Url& url, DownloadedBody body) override;
  void notHeld(const NewUrlElement& element, const Url& url, const std::string& reason) override;
  void notFound(const NewUrlElement& last, const std::string& reason) override;

  void newUrlElementPriorityUpdate(const NewUrlElement& element);
  void downloadFailure_logAddMessage(const NewUrlElement& element);
  void downloadFailureReasons_logAddMessage();
  // Saves a downloaded body and records it; a failed write is logged and counted.
  void downloadedFileSave(const NewUrlElement& element, const Url& url, DownloadedBody body);
  // Logs and counts a body from `url` that could not be saved, and why.
  void downloadedFileSaveFailed(const Url& url, const std::string& reason);
  void downloadedFilesConvert();
  // Packs the converted series into its archive beside the folder, then
  // trashes the folder unless it is kept; a failure is logged and shown,
  // and leaves the folder as it is.
  void seriesPack();
  // What the archive's ComicInfo.xml says of the series.
  ComicInfoText comicInfoText() const;
  // Takes up the files saved for `num` before the series was resumed.
  void savedBeforeTakeUp(std::int64_t num);
  // The progress line and notification, when there are any.
  void progressShow(bool converting, double waitSeconds = 0) const;
  FailureQty interruptedEnd();

  const SeriesTools tools_;
  SeriesUrl url_;
  CandidateOrder order_;
  SeriesFolder folder_;
  FailureTally tally_;
  // The pages saved, their target format, and their conversion.
  SeriesConversion conversion_;
  std::int64_t progressNum_ = 0;  // the number the walk is at
  // A resumed series: the files found in its folder by number, and whether
  // its walk had ended.
  std::map<std::int64_t, std::vector<std::filesystem::path>> savedBefore_;
  bool walkFinishedBefore_ = false;
  bool interrupted_ = false;
  bool packing_ = false;  // the progress shows the packing step
  std::vector<std::int64_t> failedNums_;  // the numbers not downloaded, in walk order
  std::filesystem::path archive_;
};

}  // namespace tovrin
