// The conversion pass that makes a saved series uniform in format, and the
// tracking of its target extension while the series downloads.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <string>

#include "imaging/img_data_format_converter.h"
#include "platform/text.h"
#include "platform/trash.h"
#include "serial/series_file.h"
#include "serial/web_img_url_component.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// Creates the converted file under `base` + "." + `ext` in `folder`, or,
// when that name is taken by a file of another series, under the first free
// name of base + "_(1)" .. "_(100)" and then base + "_" + 8 hex digits, as
// saving names downloads. Each name is created exclusively, so no existing
// file is ever replaced. Returns the file written.
fs::path convertedFileWrite(const fs::path& folder, const std::string& base, const std::string& ext,
                            const Bytes& data) {
  std::optional<fs::path> written;
  const auto tryName = [&](const std::string& name) {
    const fs::path file = folder / name;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) return false;
      throw SeriesFileError(SeriesFileError::Case::openError, errno);
    }
    try {
      seriesFileWriteAndClose(fd, data);
    } catch (const SeriesFileError&) {
      ::unlink(file.c_str());  // no partly written file is left behind
      throw;
    }
    written = file;
    return true;
  };
  const std::string lastName = seriesFileFreeName(base, ext, tryName);
  if (written || tryName(lastName)) return *written;
  throw SeriesFileError(SeriesFileError::Case::noFreeName, EEXIST);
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

  const ImgDataFormatConverter& converter = *context_.imgDataFormatConverter;
  for (const fs::path& file : downloadedFiles_) {
    const std::string ext = pathExtension(file);
    if (ext == downloadedFileConvertToExt_) continue;
    ++downloadedFileConvertErrorQty_;
    const std::string fileText = Url::fromFilePath(file, false).text();
    const auto logUnexpected = [&](const std::string& message) {
      context_.log_addMessage(LogCategory::unexpected, message, false);
    };

    Bytes data;
    try {
      data = seriesFileRead(file);
    } catch (const std::exception& e) {
      logUnexpected("形式変換のためにファイルを開くときエラーした。" + std::string(e.what()) +
                    "：" + fileText);
      continue;
    }
    const std::optional<ImgDataFormatConverter::ImgFormat> source =
        ImgDataFormatConverter::extToImgFormat(ext);
    if (!source) {
      logUnexpected("形式変換で元ファイルの形式判断が失敗した。：" + fileText);
      continue;
    }
    Bytes converted;
    try {
      converted = converter.convertWithStripMetadata(data, *source, *target);
    } catch (const std::exception& e) {
      logUnexpected("形式変換でエラーした。" + std::string(e.what()) + "：" + fileText);
      continue;
    }
    data = Bytes();
    try {
      convertedFileWrite(file.parent_path(), fileNameWithoutExtension(file),
                         downloadedFileConvertToExt_, converted);
    } catch (const std::exception& e) {
      logUnexpected("形式変換したファイルの保存でエラーした。" + std::string(e.what()) + "：" +
                    fileText);
      continue;
    }
    --downloadedFileConvertErrorQty_;
    try {
      moveToTrash(file);
    } catch (const std::exception& e) {
      logUnexpected("形式変換後に元のファイルを削除でエラーした。" + std::string(e.what()) + "：" +
                    fileText);
    }
  }
}

}  // namespace tovrin
