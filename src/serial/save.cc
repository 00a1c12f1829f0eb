// Naming, folder creation and the write of each downloaded file.
#include <algorithm>
#include <system_error>

#include "platform/text.h"
#include "serial/series_file.h"
#include "serial/web_img_url_component.h"

namespace tovrin {
namespace {

// Names beyond this many digits cannot be created anyway (NAME_MAX); the cap
// keeps an absurd configured minimum from exhausting memory.
constexpr std::int64_t kPaddingWidthMax = 255;

// A "/" or NUL from a percent-decoded name would leave the folder or cut the
// name short; the saved name shows "_" in its place.
std::string fileNameSafe(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '/' || c == '\0'; }, '_');
  return text;
}

bool pathTaken(const std::filesystem::path& path) {
  std::error_code ec;
  auto type = std::filesystem::symlink_status(path, ec).type();
  return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
}

}  // namespace

std::filesystem::path WebImgUrlComponent::saveUrlWithSuffix(const NewUrlElement& element) const {
  const FileNameSplit& name = originalUrl_.fileNameSplit;
  const Config::DownloadSave& save = context_.config.downloadSave;

  std::string number;
  if (save.file_zeroPadding) {
    std::int64_t width = std::max<std::int64_t>(static_cast<std::int64_t>(name.mid.size()),
                                                save.file_zeroPadding_digitMin);
    number = std::to_string(element.num);
    width = std::min(width, kPaddingWidthMax);
    if (static_cast<std::int64_t>(number.size()) < width) {
      number.insert(0, static_cast<size_t>(width) - number.size(), '0');
    }
  } else {
    number =
        element.zeroPadding ? fileNameNum_zeroPadded(element.num) : std::to_string(element.num);
  }
  const std::string base = fileNameSafe(name.left) + number + fileNameSafe(name.right);
  const std::string ext = fileNameSafe(toLowerUnicode(element.ext));

  std::error_code ignored;  // a folder that cannot be made shows up as a failed write
  std::filesystem::create_directories(downloadFolder_, ignored);

  return downloadFolder_ / seriesFileFreeName(base, ext, [&](const std::string& name) {
           return !pathTaken(downloadFolder_ / name);
         });
}

void WebImgUrlComponent::downloadedFileSave(const NewUrlElement& element, const Url& url,
                                            const Bytes& body) {
  std::filesystem::path file = saveUrlWithSuffix(element);
  try {
    seriesFileWrite(file, body);
  } catch (const Error& error) {
    context_.log_addMessage(LogCategory::unexpected,
                            "DLしたが保存できず。" + error.description() + "：" + url.text(),
                            false);
    ++downloadFileWriteErrorQty_;
    return;
  }
  downloadedFiles_.push_back(file);
  downloadedFileConvertToExtUpdate(element.ext);
}

}  // namespace tovrin
