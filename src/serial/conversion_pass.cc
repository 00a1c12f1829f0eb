// The conversion pass that makes a saved series uniform in format, and the
// tracking of its target extension while the series downloads.
#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "imaging/conversion_worker.h"
#include "imaging/img_data_format_converter.h"
#include "platform/interrupt.h"
#include "platform/ordered_pool.h"
#include "platform/text.h"
#include "platform/trash.h"
#include "serial/series_file.h"
#include "serial/web_img_url_component.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// What the parallel part of the pass made of one file: the converted bytes,
// or the log message of the step that failed (without its file text).
struct ConvertOutcome {
  std::optional<Bytes> converted;
  std::string failure;
};

using ImgFormat = ImgDataFormatConverter::ImgFormat;
using Conversion = std::function<Bytes(Bytes&&, ImgFormat source, ImgFormat target)>;

// Reads and converts one file; safe on any thread. The failures are those
// of the reading, format and conversion steps, in that order.
ConvertOutcome convertOne(const fs::path& file, const std::string& ext, ImgFormat target,
                          const Conversion& conversion) {
  Bytes data;
  try {
    data = seriesFileRead(file);
  } catch (const std::exception& e) {
    return {std::nullopt, "形式変換のためにファイルを開くときエラーした。" + std::string(e.what())};
  }
  const std::optional<ImgDataFormatConverter::ImgFormat> source =
      ImgDataFormatConverter::extToImgFormat(ext);
  if (!source) return {std::nullopt, "形式変換で元ファイルの形式判断が失敗した。"};
  try {
    return {conversion(std::move(data), *source, target), ""};
  } catch (const std::exception& e) {
    return {std::nullopt, "形式変換でエラーした。" + std::string(e.what())};
  }
}

// The text after the last "." of the file name; "" when it has none.
std::string pathExtension(const fs::path& file) {
  const std::string name = file.filename().string();
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot + 1);
}

std::string fileNameWithoutExtension(const fs::path& file) {
  const std::string name = file.filename().string();
  return name.substr(0, name.rfind('.'));
}

}  // namespace

void WebImgUrlComponent::downloadedFileConvertToExtUpdate(const std::string& ext) {
  const std::vector<std::string>& exts = context_.config.downloadTarget.exts;
  const std::string lower = toLowerUnicode(ext);
  const auto found = std::find(exts.begin(), exts.end(), lower);
  if (found == exts.end()) return;
  const auto current = std::find(exts.begin(), exts.end(), downloadedFileConvertToExt_);
  if (current != exts.end() && current <= found) return;
  downloadedFileConvertToExt_ = lower;
}

void WebImgUrlComponent::trashOrLog(const fs::path& file) {
  try {
    moveToTrash(file);
  } catch (const std::exception& e) {
    context_.log_addMessage(LogCategory::unexpected,
                            "形式変換後に元のファイルを削除でエラーした。" + std::string(e.what()) +
                                "：" + Url::fromFilePath(file, false).text(),
                            false);
  }
}

void WebImgUrlComponent::downloadedFilesConvert() {
  const Config::Convertable& convertable = context_.config.convertable;
  if (!convertable.auto_) return;
  if (!convertable.force.empty()) downloadedFileConvertToExt_ = convertable.force;

  const std::optional<ImgDataFormatConverter::ImgFormat> target =
      ImgDataFormatConverter::extToImgFormat(downloadedFileConvertToExt_);
  if (!target) {
    const std::string series =
        originalUrl_.dirUrl.appendingPathComponent(originalUrl_.fileNameSplit.left).text();
    context_.notificationOpen("形式変換で変換先の形式が不明です。\n" + series);
    context_.log_addMessage(LogCategory::unexpected,
                            "形式変換で変換先の形式判断が失敗した。：" + series, false);
    return;
  }

  // Files are read and converted on every core; each outcome is then
  // written, logged, counted and its original trashed here, file by file in
  // the series' order, as a loop over the files would.
  std::vector<fs::path> files;
  for (const fs::path& file : downloadedFiles_) {
    if (pathExtension(file) == downloadedFileConvertToExt_) continue;
    if (convertedBefore(file)) {
      // Converted before the series was cut short, and not yet trashed.
      trashOrLog(file);
      continue;
    }
    files.push_back(file);
  }
  const ImgDataFormatConverter& converter = *context_.imgDataFormatConverter;
  // The pictures are decoded and encoded by sandboxed workers, which live
  // until the pass ends; a stop request kills them at once.
  std::optional<ConversionWorkers> workers;
  if (!files.empty() && !context_.conversionWorkerCommand.empty())
    workers.emplace(context_.conversionWorkerCommand, converter,
                    std::function<bool()>(interruptRequested));
  const Conversion conversion = [&](Bytes&& data, ImgFormat source, ImgFormat target) {
    if (workers) return workers->convert(std::move(data), source, target);
    return converter.convertWithStripMetadata(std::move(data), source, target);
  };
  const std::function<ConvertOutcome(size_t)> convert = [&](size_t i) {
    return convertOne(files[i], pathExtension(files[i]), *target, conversion);
  };
  const std::function<void(size_t, ConvertOutcome&&)> finish = [&](size_t i,
                                                                    ConvertOutcome&& outcome) {
    const fs::path& file = files[i];
    ++downloadedFileConvertErrorQty_;
    const std::string fileText = Url::fromFilePath(file, false).text();
    const auto logUnexpected = [&](const std::string& message) {
      context_.log_addMessage(LogCategory::unexpected, message + "：" + fileText, false);
    };
    if (!outcome.converted) return logUnexpected(outcome.failure);
    try {
      seriesFileWriteNew(file.parent_path(), fileNameWithoutExtension(file),
                         downloadedFileConvertToExt_, *outcome.converted);
    } catch (const std::exception& e) {
      return logUnexpected("形式変換したファイルの保存でエラーした。" + std::string(e.what()));
    }
    --downloadedFileConvertErrorQty_;
    trashOrLog(file);
  };
  // A stop request ends the pass between files; the files not reached stay
  // as downloaded, for the next take of the series to convert.
  orderedParallelFor(converter.convertThreadQty, files.size(), convert, finish,
                     std::function<bool()>(interruptRequested));
}

}  // namespace tovrin
