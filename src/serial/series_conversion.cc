/*
 * Collects the pages a walk saves, settles on one format for them, and converts those in another
 * format through a pool. pageSaved() and pageSavedBefore() fill files_ and move the target along;
 * with the target fixed beforehand, pageSaved() also feeds the pool. finish() takes the files
 * still to convert from plan(), and their outcomes from the pool one by one, for apply() to write
 * and trash. pages() builds the pool and its workers on first need, and abandon() takes them down.
 */
#include "serial/series_conversion.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <set>
#include <utility>

#include "catalogue/messages.h"
#include "platform/timeline.h"
#include "platform/verbose_trace.h"
#include "serial/series_file.h"
#include "text/text.h"

namespace tovrin {
namespace fs = std::filesystem;

std::string convertToExtAfter(const std::string& current, const std::string& ext,
                              const std::vector<std::string>& exts) {
  const std::string lower = toLowerUnicode(ext);
  const auto found = std::find(exts.begin(), exts.end(), lower);
  if (found == exts.end()) return current;
  const auto now = std::find(exts.begin(), exts.end(), current);
  // Both iterators point into `exts`, so the smaller one is listed earlier. With webp, jpg, png,
  // gif, a first jpg sets jpg, a later webp replaces it, and another jpg changes nothing. A
  // `current` not in the list, such as the empty one at the start, gives way.
  if (now != exts.end() && now <= found) return current;
  return lower;
}

// targetBeforeWalk() reads tools_, so tools_ has to stay declared ahead of targetBeforeWalk_:
// members are initialized in the order of their declaration.
SeriesConversion::SeriesConversion(const ConversionTools& tools, std::string seriesText,
                                   Conversion conversion)
    : tools_(tools),
      seriesText_(std::move(seriesText)),
      targetBeforeWalk_(targetBeforeWalk()),
      conversion_(std::move(conversion)) {}

SeriesConversion::~SeriesConversion() = default;

std::optional<SeriesConversion::ImgFormat> SeriesConversion::targetBeforeWalk() const {
  const ConversionSettings& settings = tools_.settings;
  if (!settings.duringWalk || !settings.auto_ || settings.force.empty()) return std::nullopt;
  return ImgDataFormatConverter::extToImgFormat(settings.force);
}

bool SeriesConversion::convertsDuringWalk(const std::string& ext) const {
  return targetBeforeWalk_ && toLowerUnicode(ext) != tools_.settings.force;
}

PageConversions& SeriesConversion::pages(ImgFormat target) {
  // The first call fixes the target and later ones ignore theirs. They agree, since a pool built
  // during the walk has the forced format, which finish() uses too.
  if (pages_) return *pages_;
  const ImgDataFormatConverter& converter = tools_.converter;
  if (!conversion_) {
    // The pictures are decoded and encoded by workers the desktop starts
    // (locked down in a real run), which live until the series is applied;
    // a stop request kills them at once.
    ConversionWorkers& workers =
        workers_.emplace(tools_.desktop, converter, tools_.stop.predicate());
    conversion_ = [&workers](Bytes&& data, ImgFormat source, ImgFormat to, bool spareCores) {
      return workers.convert(std::move(data), source, to, spareCores);
    };
  }
  std::function<std::int64_t()> receiving;
  if (workers_) receiving = [this] { return workers_->receivingBytes(); };
  return pages_.emplace(converter.convertThreadQty, target, conversion_,
                        PageConversions::kWaitingBudget, tools_.stop.predicate(),
                        std::move(receiving));
}

void SeriesConversion::pageSaved(const std::string& ext, const fs::path& file,
                                 std::optional<Bytes> bytes) {
  files_.push_back(file);
  convertToExt_ = convertToExtAfter(convertToExt_, ext, tools_.settings.exts);
  // The bytes go on to the pool only here; for a page that waits for finish() they are dropped on
  // return.
  if (convertsDuringWalk(extensionOf(file))) pages(*targetBeforeWalk_).add(file, std::move(bytes));
}

void SeriesConversion::pageSavedBefore(const fs::path& file) {
  files_.push_back(file);
  convertToExt_ = convertToExtAfter(convertToExt_, extensionOf(file), tools_.settings.exts);
}

void SeriesConversion::abandon() {
  // The pool goes first, because its conversions run on the workers. conversion_ refers to the
  // workers as well, and emptying it lets pages() build new ones; a conversion given to the
  // constructor is kept.
  pages_.reset();
  if (workers_) conversion_ = nullptr;  // it converts on them
  workers_.reset();
}

void SeriesConversion::trashOrLog(const fs::path& file) const {
  // The twin is there already, so an original that stays behind costs no page, and apply() still
  // reports success.
  try {
    tools_.desktop.moveToTrash(file);
  } catch (const std::exception& e) {
    tools_.log.log_addMessage(LogCategory::unexpected,
                              logText::kOriginalTrashFailed + std::string(e.what()) +
                                  separator::kColon + Url::fromFilePath(file, false).text(),
                              false);
  }
}

std::vector<fs::path> SeriesConversion::plan(const std::string& ext) const {
  std::vector<fs::path> files;
  for (const fs::path& file : files_) {
    if (extensionOf(file) == ext) continue;
    fs::path twin = file;
    twin.replace_extension(ext);
    // The twin is looked for among the series' own pages, not on disk, where a file of that name
    // may belong to another series. With p3.jpg and p3.webp both listed, p3.jpg goes to the Trash
    // and is not converted again.
    if (resumed_ && std::find(files_.begin(), files_.end(), twin) != files_.end()) {
      // Converted before the series was cut short, and not yet trashed.
      trashOrLog(file);
      continue;
    }
    files.push_back(file);
  }
  return files;
}

bool SeriesConversion::apply(const fs::path& file, const std::string& ext,
                             Outcome&& outcome) const {
  const auto logUnexpected = [&](const std::string& message) {
    tools_.log.log_addMessage(LogCategory::unexpected,
                              message + separator::kColon + Url::fromFilePath(file, false).text(),
                              false);
    return false;
  };
  if (!outcome.converted) {
    verboseTrace(fillIn(trace::kNotConverted, {ext, file.string()}));
    return logUnexpected(outcome.failure);
  }
  try {
    // The twin is written before the original is trashed, so a failed write leaves the page as
    // downloaded.
    seriesFileWriteNew(file.parent_path(), file.stem().string(), ext, *outcome.converted);
  } catch (const std::exception& e) {
    verboseTrace(fillIn(trace::kConvertedNotSaved, {ext, file.string()}));
    return logUnexpected(logText::kConvertedSaveFailed + std::string(e.what()));
  }
  verboseTrace(fillIn(trace::kConverted, {ext, file.string()}));
  trashOrLog(file);
  return true;
}

std::int64_t SeriesConversion::afterWalkQty() const {
  const ConversionSettings& settings = tools_.settings;
  if (!settings.auto_ || targetBeforeWalk_) return 0;
  const std::string& ext = settings.force.empty() ? convertToExt_ : settings.force;
  if (!ImgDataFormatConverter::extToImgFormat(ext)) return 0;
  // With pages jpg, webp, jpg, no forced format and webp listed first, the count after each page
  // is 0, 1, 2.
  return std::count_if(files_.begin(), files_.end(),
                       [&](const fs::path& file) { return extensionOf(file) != ext; });
}

std::vector<fs::path> SeriesConversion::pagesNow() const {
  const bool converted =
      tools_.settings.auto_ && ImgDataFormatConverter::extToImgFormat(convertToExt_);
  std::vector<fs::path> pages;
  std::set<fs::path> seen;
  for (const fs::path& file : files_) {
    fs::path page = file;
    if (converted && extensionOf(file) != convertToExt_) {
      fs::path twin = file;
      twin.replace_extension(convertToExt_);
      std::error_code error;
      // A failed conversion leaves the original and no twin, so the original is listed; once the
      // original is gone, the twin's name is used even if no such file is found.
      if (fs::is_regular_file(twin, error) || !fs::exists(file, error)) page = twin;
    }
    // In a resumed series p3.jpg and p3.webp can both come out as p3.webp; the set lets only the
    // first through, and the vector keeps the order.
    if (seen.insert(page).second) pages.push_back(page);
  }
  return pages;
}

void SeriesConversion::finish() {
  const ConversionSettings& settings = tools_.settings;
  if (!settings.auto_) return;
  if (!settings.force.empty()) convertToExt_ = settings.force;
  const std::string& ext = convertToExt_;
  const std::optional<ImgFormat> target = ImgDataFormatConverter::extToImgFormat(ext);
  if (!target) {
    tools_.desktop.notifier().notificationOpen(notice::kTargetFormatUnknown + seriesText_);
    tools_.log.log_addMessage(LogCategory::unexpected,
                              logText::kTargetFormatUndecided + seriesText_, false);
    return;
  }
  // Pages convert on every core, those of the walk still queued first;
  // each outcome is then written, logged, counted and its original trashed
  // here, file by file in the series' order, as a loop over the files would.
  const timeline::Scope phase("conversion pass");
  const std::vector<fs::path> files = plan(ext);
  if (!files.empty()) {
    PageConversions& pool = pages(*target);
    pool.convertInOrder(files);
    // A stop request ends it between files; the files not reached stay as
    // downloaded, for the next take of the series to convert.
    std::int64_t doneQty = 0;
    for (const fs::path& file : files) {
      if (tools_.stop.requested()) break;
      std::optional<Outcome> outcome = pool.take(file);
      // The stop may come while take() waits, so it is asked for again: an outcome that arrives
      // with it is neither written nor counted as a failure.
      if (!outcome || tools_.stop.requested()) break;
      const auto applying = timelineOn() ? timeline::Clock::now() : timeline::Clock::time_point{};
      if (!apply(file, ext, std::move(*outcome))) ++failedQty_;
      if (timelineOn()) timeline::span("apply", applying, {{"file", file.string()}});
      // Pages converted during the walk were the walk's share of the bar.
      if (tools_.progress && !targetBeforeWalk_) {
        tools_.progress->conversionUpdate(++doneQty, files.size());
      }
    }
  }
  abandon();
}

}  // namespace tovrin
