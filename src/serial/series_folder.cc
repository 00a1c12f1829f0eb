#include "serial/series_folder.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>
#include <system_error>

#include "serial/series_file.h"
#include "text/text.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// Names beyond this many digits cannot be created anyway (NAME_MAX); the cap
// keeps an absurd configured minimum from exhausting memory.
constexpr std::int64_t kPaddingWidthMax = 255;

// The longest collision suffix a saved or converted name may get: "_" and 8
// hex digits (longer than "_(100)").
constexpr size_t kSuffixMax = 9;
// The Trash keeps a record named after the trashed file plus this.
constexpr std::string_view kTrashInfo = ".trashinfo";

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
  forEachCodePoint(text, [&](std::int32_t c, size_t begin, size_t end) {
    if (c >= 0 && nameUnsafe(static_cast<char32_t>(c))) {
      safe += '_';
    } else {
      safe.append(text.substr(begin, end - begin));
    }
  });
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

bool pathTaken(const fs::path& path) {
  std::error_code ec;
  auto type = fs::symlink_status(path, ec).type();
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

bool allOf(const std::string& text, size_t from, int (*test)(int)) {
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                     [&](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

// `stem` without a collision suffix ("_(1)" .. "_(100)", or "_" and 8 hex
// digits); nothing when it has none.
std::optional<std::string> withoutCollisionSuffix(const std::string& stem) {
  if (stem.size() > 4 && stem.back() == ')') {
    const size_t open = stem.rfind("_(");
    if (open != std::string::npos && open + 3 < stem.size()) {
      const std::string digits = stem.substr(open + 2, stem.size() - open - 3);
      if (digits.size() <= 3 && allOf(digits, 0, isdigit)) return stem.substr(0, open);
    }
  }
  if (stem.size() > 9 && stem[stem.size() - 9] == '_' && allOf(stem, stem.size() - 8, isxdigit)) {
    return stem.substr(0, stem.size() - 9);
  }
  return std::nullopt;
}

}  // namespace

SeriesFolder::SeriesFolder(fs::path path, Naming naming)
    : path_(std::move(path)), naming_(std::move(naming)) {}

SeriesFolder::SaveName SeriesFolder::saveNameMake(const NewUrlElement& element) const {
  const FileNameSplit& name = naming_.name;
  std::string number;
  if (naming_.file_zeroPadding) {
    std::int64_t width = std::max<std::int64_t>(static_cast<std::int64_t>(name.mid.size()),
                                                naming_.file_zeroPadding_digitMin);
    number = zeroPadded(element.num, static_cast<size_t>(std::min(width, kPaddingWidthMax)));
  } else {
    number = element.zeroPadding ? zeroPadded(element.num, name.mid.size())
                                 : std::to_string(element.num);
  }
  const std::string ext = fileNameSafe(toLowerUnicode(element.ext));

  // The folder's own name limit is read there.
  std::error_code ignored;  // a folder that cannot be made shows up as a failed write
  fs::create_directories(path_, ignored);

  // Room for a collision suffix, and for the Trash's record of this file or
  // of its converted twin (whose extension may be longer), so that a long
  // name can still be saved, converted and trashed.
  const size_t extMax = std::max(ext.size(), naming_.extMax);
  const long pathMax = ::pathconf(path_.c_str(), _PC_NAME_MAX);
  const size_t nameMax = pathMax > 0 ? static_cast<size_t>(pathMax) : 255;
  const std::string rest = number + fileNameSafe(name.right);
  const size_t reserved = kSuffixMax + 1 + extMax + kTrashInfo.size();
  return {leftShortened(fileNameSafe(name.left), rest.size() + reserved, nameMax) + rest, ext};
}

fs::path SeriesFolder::saveUrlWithSuffix(const NewUrlElement& element) const {
  const SaveName name = saveNameMake(element);
  return path_ / seriesFileFreeName(name.base, name.ext, [&](const std::string& free) {
           return !pathTaken(path_ / free);
         });
}

fs::path SeriesFolder::save(const NewUrlElement& element, DownloadedBody& body) const {
  const SaveName name = saveNameMake(element);
  return body.file ? seriesFileLinkFree(*body.file, path_, name.base, name.ext)
                   : seriesFileWriteNew(path_, name.base, name.ext, body.bytes);
}

std::optional<std::int64_t> SeriesFolder::savedStemNum(const std::string& stem,
                                                       std::int64_t numMin,
                                                       std::int64_t numMax) const {
  // The number may start wherever the name's own text allows; each reading
  // is checked by making the saved name of that number again.
  for (size_t start = 0; start < stem.size(); ++start) {
    for (size_t end = start + 1; end <= stem.size() && end - start <= 18; ++end) {
      if (!std::isdigit(static_cast<unsigned char>(stem[end - 1]))) break;
      std::int64_t num = 0;
      std::from_chars(stem.data() + start, stem.data() + end, num);
      if (num < numMin || num > numMax) continue;
      for (bool zeroPadding : {true, false}) {
        if (saveNameMake({num, zeroPadding, ""}).base == stem) return num;
      }
    }
  }
  return std::nullopt;
}

std::map<std::int64_t, std::vector<fs::path>> SeriesFolder::savedFiles(std::int64_t numMin,
                                                                       std::int64_t numMax) const {
  std::map<std::int64_t, std::vector<fs::path>> saved;
  // Files in the folder are whole: every one was linked into place whole.
  std::error_code error;
  for (auto it = fs::directory_iterator(path_, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const std::string name = it->path().filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    const std::string stem = name.substr(0, dot);
    std::optional<std::int64_t> num = savedStemNum(stem, numMin, numMax);
    if (!num) {
      if (auto plain = withoutCollisionSuffix(stem)) num = savedStemNum(*plain, numMin, numMax);
    }
    if (num) saved[*num].push_back(it->path());
  }
  for (auto& [num, files] : saved) std::sort(files.begin(), files.end());
  return saved;
}

}  // namespace tovrin
