/*
 * Converts the files of a downloaded series to one target format and trashes each original once
 * its converted copy is written. run settles the target, lets plan choose the files, and gives
 * orderedParallelFor two steps: work reads and converts a file, and finish passes the outcome to
 * apply. Conversion itself goes through the walk's early conversions, workers started for this
 * pass, or the converter in this process. A failure in reading, converting or saving a file
 * becomes a log entry and a count, so the remaining files still get their turn.
 */
#include "serial/conversion_pass.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>

#include "catalogue/messages.h"
#include "imaging/conversion_worker.h"
#include "platform/interrupt.h"
#include "platform/trash.h"
#include "platform/verbose_trace.h"
#include "serial/early_conversions.h"
#include "serial/series_file.h"
#include "text/text.h"
#include "threads/ordered_pool.h"

namespace tovrin {
namespace fs = std::filesystem;

// Returns the extension without its dot and in its own letter case: page.JPG gives JPG, and page
// gives an empty string.
std::string extensionOf(const fs::path& file) {
  const std::string ext = file.extension().string();
  return ext.empty() ? ext : ext.substr(1);
}

// Keeps whichever extension stands earliest in exts. With webp, jpg, png and a current value of
// png, JPG changes it to jpg, and a later png leaves it at jpg. An extension outside the list
// changes nothing, and a current value outside the list gives way to any listed one.
std::string convertToExtAfter(const std::string& current, const std::string& ext,
                              const std::vector<std::string>& exts) {
  const std::string lower = toLowerUnicode(ext);
  const auto found = std::find(exts.begin(), exts.end(), lower);
  if (found == exts.end()) return current;
  const auto now = std::find(exts.begin(), exts.end(), current);
  if (now != exts.end() && now <= found) return current;
  return lower;
}

ConversionPass::ConversionPass(const RunContext& context) : context_(context) {}

ConversionPass::Conversion ConversionPass::conversionOn(ConversionWorkers* workers,
                                                        const ImgDataFormatConverter& converter) {
  // The returned function holds the workers pointer and a reference to the converter, so both must
  // outlive it. A null pointer means converting in this process.
  return [workers, &converter](Bytes&& data, ImgFormat source, ImgFormat to) {
    if (workers) return workers->convert(std::move(data), source, to);
    return converter.convertWithStripMetadata(std::move(data), source, to);
  };
}

std::optional<ConversionPass::ImgFormat> ConversionPass::targetBeforeWalk(
    const Config::Convertable& convertable) {
  // Without a forced extension, run takes the target from the finished series, so none can be
  // named here.
  if (!convertable.auto_ || convertable.force.empty()) return std::nullopt;
  return ImgDataFormatConverter::extToImgFormat(convertable.force);
}

ConversionPass::Outcome ConversionPass::convert(const fs::path& file,
                                                ImgDataFormatConverter::ImgFormat target,
                                                const ImgDataFormatConverter& converter) {
  return convert(file, target, [&](Bytes&& data, ImgFormat source, ImgFormat to) {
    return converter.convertWithStripMetadata(std::move(data), source, to);
  });
}

ConversionPass::Outcome ConversionPass::convert(const fs::path& file,
                                                ImgDataFormatConverter::ImgFormat target,
                                                const Conversion& conversion) {
  // The failures are those of the reading, format and conversion steps, in that order.
  Bytes data;
  // Caught here so that an unreadable file becomes a failed Outcome, which apply logs, instead of
  // an exception leaving the pool's work step.
  try {
    data = seriesFileRead(file);
  } catch (const std::exception& e) {
    return {std::nullopt, logText::kConvertOpenFailed + std::string(e.what())};
  }
  const std::optional<ImgDataFormatConverter::ImgFormat> source =
      ImgDataFormatConverter::extToImgFormat(extensionOf(file));
  if (!source) return {std::nullopt, logText::kSourceFormatUndecided};
  return convert(std::move(data), *source, target, conversion);
}

ConversionPass::Outcome ConversionPass::convert(Bytes&& data, ImgFormat source, ImgFormat target,
                                                const Conversion& conversion) {
  try {
    return {conversion(std::move(data), source, target), ""};
  } catch (const std::exception& e) {
    return {std::nullopt, logText::kConvertFailed + std::string(e.what())};
  }
}

// A failure here is only logged. The original then stays beside its converted copy, and apply
// still reports success, so the file is not counted as failed.
void ConversionPass::trashOrLog(const fs::path& file) const {
  try {
    moveToTrash(file);
  } catch (const std::exception& e) {
    context_.log_addMessage(LogCategory::unexpected,
                            logText::kOriginalTrashFailed + std::string(e.what()) +
                                separator::kColon + Url::fromFilePath(file, false).text(),
                            false);
  }
}

// Planning also has an effect on disk: in a resumed series it trashes originals whose converted
// twin is already listed.
std::vector<fs::path> ConversionPass::plan(const Series& series, const std::string& ext) const {
  std::vector<fs::path> files;
  for (const fs::path& file : series.files) {
    if (extensionOf(file) == ext) continue;
    fs::path twin = file;
    twin.replace_extension(ext);
    // With ext webp, a resumed series listing 3.png and 3.webp loses 3.png here, while 3.webp was
    // passed over by the check above. In a series that was not resumed, 3.png is planned for
    // conversion like any other file.
    if (series.resumed &&
        std::find(series.files.begin(), series.files.end(), twin) != series.files.end()) {
      // Converted before the series was cut short, and not yet trashed.
      trashOrLog(file);
      continue;
    }
    files.push_back(file);
  }
  return files;
}

// Returns false when the file could not be converted or saved, which run counts as a failure. In
// both cases the original is left in place.
bool ConversionPass::apply(const fs::path& file, const std::string& ext, Outcome&& outcome) const {
  const auto logUnexpected = [&](const std::string& message) {
    context_.log_addMessage(LogCategory::unexpected,
                            message + separator::kColon + Url::fromFilePath(file, false).text(),
                            false);
    return false;
  };
  if (!outcome.converted) {
    verboseTrace(fillIn(trace::kNotConverted, {ext, file.string()}));
    return logUnexpected(outcome.failure);
  }
  try {
    seriesFileWriteNew(file.parent_path(), file.stem().string(), ext, *outcome.converted);
  } catch (const std::exception& e) {
    verboseTrace(fillIn(trace::kConvertedNotSaved, {ext, file.string()}));
    return logUnexpected(logText::kConvertedSaveFailed + std::string(e.what()));
  }
  verboseTrace(fillIn(trace::kConverted, {ext, file.string()}));
  // This must come after the write: trashing first would leave no copy in the series if the write
  // threw.
  trashOrLog(file);
  return true;
}

ConversionPass::Result ConversionPass::run(const Series& series, EarlyConversions* early) const {
  const Config::Convertable& convertable = context_.config.convertable;
  Result result{series.convertToExt, 0};
  // With automatic conversion off, the series' own extension is returned with no failures, and no
  // file is touched.
  if (!convertable.auto_) return result;
  if (!convertable.force.empty()) result.convertToExt = convertable.force;
  const std::string& ext = result.convertToExt;

  const std::optional<ImgDataFormatConverter::ImgFormat> target =
      ImgDataFormatConverter::extToImgFormat(ext);
  // An unknown target ends the pass before plan runs, so nothing is trashed. failedQty stays 0;
  // the notification and the log entry carry the news.
  if (!target) {
    context_.notificationOpen(notice::kTargetFormatUnknown + series.seriesText);
    context_.log_addMessage(LogCategory::unexpected,
                            logText::kTargetFormatUndecided + series.seriesText, false);
    return result;
  }

  // Files are read and converted on every core; each outcome is then
  // written, logged, counted and its original trashed here, file by file in
  // the series' order, as a loop over the files would.
  const std::vector<fs::path> files = plan(series, ext);
  const ImgDataFormatConverter& converter = *context_.imgDataFormatConverter;
  // The pictures are decoded and encoded by sandboxed workers: those the
  // walk has converted on, or workers that live until the pass ends. A stop
  // request kills them at once.
  std::optional<ConversionWorkers> workers;
  if (!early && !files.empty() && !context_.conversionWorkerCommand.empty())
    workers.emplace(context_.conversionWorkerCommand, converter,
                    std::function<bool()>(interruptRequested));
  const Conversion conversion =
      early ? early->conversion() : conversionOn(workers ? &*workers : nullptr, converter);
  // Runs for several files at once, so it reads shared state but leaves result and progress to
  // finish.
  const std::function<Outcome(size_t)> work = [&](size_t i) {
    // A page converted during the walk is not converted again.
    if (early) {
      if (std::optional<Outcome> outcome = early->take(files[i])) return std::move(*outcome);
    }
    // Reached without early conversions, and also for a page that they hold no outcome for.
    return convert(files[i], *target, conversion);
  };
  // Called for one file at a time, so failedQty needs no lock. The index starts at 0, so the first
  // of 12 files reports 1 of 12, and a failed file moves the progress on too.
  const std::function<void(size_t, Outcome&&)> finish = [&](size_t i, Outcome&& outcome) {
    if (!apply(files[i], ext, std::move(outcome))) ++result.failedQty;
    if (context_.progress) context_.progress->conversionUpdate(i + 1, files.size());
  };
  // A stop request ends the pass between files; the files not reached stay
  // as downloaded, for the next take of the series to convert.
  orderedParallelFor(converter.convertThreadQty, files.size(), work, finish,
                     std::function<bool()>(interruptRequested));
  return result;
}

}  // namespace tovrin
