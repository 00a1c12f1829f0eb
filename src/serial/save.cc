// Naming, folder creation and the write of each downloaded file.
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <system_error>

#include "platform/text.h"
#include "serial/series_file.h"
#include "serial/web_img_url_component.h"

namespace tovrin {
namespace {

// Names beyond this many digits cannot be created anyway (NAME_MAX); the cap
// keeps an absurd configured minimum from exhausting memory.
constexpr std::int64_t kPaddingWidthMax = 255;

// The longest collision suffix a saved or converted name may get: "_" and 8
// hex digits (longer than "_(100)").
constexpr size_t kSuffixMax = 9;
// The Trash keeps a record named after the trashed file plus this.
constexpr std::string_view kTrashInfo = ".trashinfo";

// The code point of the UTF-8 sequence at text[i] and its length; length 0
// when the bytes there are not a valid, shortest-form sequence.
size_t utf8At(std::string_view text, size_t i, char32_t& c) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = lead < 0x80                   ? 1
                  : lead >= 0xF0 && lead < 0xF5 ? 4
                  : lead >= 0xE0                ? 3
                  : lead >= 0xC2 && lead < 0xE0 ? 2
                                                : 0;
  if (length == 0 || i + length > text.size()) return 0;
  c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  return c >= kShortest[length] && c <= 0x10FFFF ? length : 0;
}

// Characters a saved name never holds: "/" would leave the folder, NUL
// would cut the name short, and control, line-break and direction-override
// characters could disguise the name (or its extension) in a file manager.
bool nameUnsafe(char32_t c) {
  return c == '/' || c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || isLineBreak(c);
}

// `text` with "_" for each unsafe character; bytes that are not UTF-8 stay.
std::string fileNameSafe(std::string_view text) {
  std::string safe;
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t length = utf8At(text, i, c);
    if (length == 0) {
      safe += text[i++];
      continue;
    }
    if (nameUnsafe(c)) {
      safe += '_';
    } else {
      safe.append(text.substr(i, length));
    }
    i += length;
  }
  return safe;
}

// `left` cut at a character boundary so that `left` plus `restSize` bytes
// fit in `nameMax`; unchanged when it fits already.
std::string leftShortened(std::string left, size_t restSize, size_t nameMax) {
  if (left.size() + restSize <= nameMax) return left;
  size_t keep = restSize < nameMax ? nameMax - restSize : 0;
  while (keep > 0 && (static_cast<unsigned char>(left[keep]) & 0xC0) == 0x80) --keep;
  left.resize(keep);
  return left;
}

bool pathTaken(const std::filesystem::path& path) {
  std::error_code ec;
  auto type = std::filesystem::symlink_status(path, ec).type();
  return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
}

}  // namespace

WebImgUrlComponent::SaveName WebImgUrlComponent::saveNameMake(const NewUrlElement& element) const {
  const FileNameSplit& name = originalUrl_.fileNameSplit;
  const Config& config = context_.config;
  const Config::DownloadSave& save = config.downloadSave;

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
  const std::string ext = fileNameSafe(toLowerUnicode(element.ext));

  std::error_code ignored;  // a folder that cannot be made shows up as a failed write
  std::filesystem::create_directories(downloadFolder_, ignored);

  // Room for a collision suffix, and for the Trash's record of this file or
  // of its converted twin (whose extension may be longer), so that a long
  // name can still be saved, converted and trashed.
  size_t extMax = std::max(ext.size(), config.convertable.force.size());
  for (const std::string& configured : config.downloadTarget.exts) {
    extMax = std::max(extMax, configured.size());
  }
  const long pathMax = ::pathconf(downloadFolder_.c_str(), _PC_NAME_MAX);
  const size_t nameMax = pathMax > 0 ? static_cast<size_t>(pathMax) : 255;
  const std::string rest = number + fileNameSafe(name.right);
  const size_t reserved = kSuffixMax + 1 + extMax + kTrashInfo.size();
  return {leftShortened(fileNameSafe(name.left), rest.size() + reserved, nameMax) + rest, ext};
}

std::filesystem::path WebImgUrlComponent::saveUrlWithSuffix(const NewUrlElement& element) const {
  const SaveName name = saveNameMake(element);
  return downloadFolder_ / seriesFileFreeName(name.base, name.ext, [&](const std::string& free) {
           return !pathTaken(downloadFolder_ / free);
         });
}

void WebImgUrlComponent::downloadedFileSave(const NewUrlElement& element, const Url& url,
                                            DownloadedBody body) {
  const SaveName name = saveNameMake(element);
  std::filesystem::path file;
  try {
    file = body.file ? seriesFileLinkFree(*body.file, downloadFolder_, name.base, name.ext)
                     : seriesFileWriteNew(downloadFolder_, name.base, name.ext, body.bytes);
  } catch (const Error& error) {
    return downloadedFileSaveFailed(url, error.description());
  }
  downloadedFiles_.push_back(file);
  downloadedFileConvertToExtUpdate(element.ext);
}

void WebImgUrlComponent::downloadedFileSaveFailed(const Url& url, const std::string& reason) {
  context_.log_addMessage(LogCategory::unexpected, "DLしたが保存できず。" + reason + "：" + url.text(),
                          false);
  ++downloadFileWriteErrorQty_;
}

}  // namespace tovrin
