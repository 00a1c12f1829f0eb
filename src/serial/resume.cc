// Taking a series up again in the folder where it was cut short: which of
// the folder's files belong to which number, so that the walk requests none
// of them again and the conversion pass finds them all.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

#include "platform/verbose_trace.h"
#include "serial/web_img_url_component.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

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

std::optional<std::int64_t> WebImgUrlComponent::savedStemNum(const std::string& stem) const {
  const std::int64_t numMin = context_.config.downloadTarget.numRange_min;
  // The number may start wherever the name's own text allows; each reading
  // is checked by making the saved name of that number again.
  for (size_t start = 0; start < stem.size(); ++start) {
    for (size_t end = start + 1; end <= stem.size() && end - start <= 18; ++end) {
      if (!std::isdigit(static_cast<unsigned char>(stem[end - 1]))) break;
      std::int64_t num = 0;
      std::from_chars(stem.data() + start, stem.data() + end, num);
      if (num < numMin || num > originalNum_) continue;
      for (bool zeroPadding : {true, false}) {
        if (saveNameMake({num, zeroPadding, ""}).base == stem) return num;
      }
    }
  }
  return std::nullopt;
}

bool WebImgUrlComponent::resumeIn(const fs::path& folder, bool walkFinished) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return false;
  // Only a folder this configuration would have made: a record edited by
  // hand cannot send files elsewhere.
  const fs::path directory = context_.config.downloadSave.directory.filePath();
  const fs::path expected = context_.config.z_developerOnly.downloadFolder_notCreateTimestampFolder
                                ? directory
                                : directory / folder.filename();
  if (folder.lexically_normal() != expected.lexically_normal() || fs::is_symlink(folder, error)) {
    return false;
  }
  downloadFolder_ = folder;
  walkFinishedBefore_ = walkFinished;
  savedBefore_.clear();
  // Files in the folder are whole: every one was linked into place whole.
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const std::string name = it->path().filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    const std::string stem = name.substr(0, dot);
    std::optional<std::int64_t> num = savedStemNum(stem);
    if (!num) {
      if (auto plain = withoutCollisionSuffix(stem)) num = savedStemNum(*plain);
    }
    if (num) savedBefore_[*num].push_back(it->path());
  }
  for (auto& [num, files] : savedBefore_) std::sort(files.begin(), files.end());
  context_.log_addMessage(LogCategory::status,
                          "中断した連番を同じフォルダで再開する。：" + originalUrl_.fullUrl.text() +
                              "：" + Url::fromFilePath(folder, true).text(),
                          false);
  return true;
}

void WebImgUrlComponent::savedBeforeTakeUp(std::int64_t num) {
  auto found = savedBefore_.find(num);
  if (found == savedBefore_.end()) return;
  for (const fs::path& file : found->second) {
    verboseTrace("saved before, not asked again: " + file.string());
    downloadedFiles_.push_back(file);
    const std::string name = file.filename().string();
    downloadedFileConvertToExtUpdate(name.substr(name.rfind('.') + 1));
  }
}

bool WebImgUrlComponent::convertedBefore(const fs::path& file) const {
  if (savedBefore_.empty()) return false;
  fs::path twin = file;
  twin.replace_extension(downloadedFileConvertToExt_);
  return std::find(downloadedFiles_.begin(), downloadedFiles_.end(), twin) !=
         downloadedFiles_.end();
}

}  // namespace tovrin
