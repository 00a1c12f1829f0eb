#include "serial/web_img_url_component.h"

#include <algorithm>
#include <charconv>

#include "platform/text.h"
#include "serial/random_uuid.h"

namespace tovrin {
namespace {

std::string caseName(SeriesUrlError::Case kind) {
  switch (kind) {
    case SeriesUrlError::Case::argUrl_numToInt_failed:
      return "argUrl_numToInt_failed";
    case SeriesUrlError::Case::argUrl_numMax_over:
      return "argUrl_numMax_over";
  }
  return "unknown";
}

std::int64_t numFromDigits(const std::string& mid) {
  std::int64_t num = 0;
  auto [end, ec] = std::from_chars(mid.data(), mid.data() + mid.size(), num);
  if (mid.empty() || ec != std::errc() || end != mid.data() + mid.size()) {
    throw SeriesUrlError(SeriesUrlError::Case::argUrl_numToInt_failed);
  }
  return num;
}

}  // namespace

SeriesUrlError::SeriesUrlError(Case kind) : Error(caseName(kind)), kind(kind) {}

WebImgUrlComponent::WebImgUrlComponent(const Url& url, const RunContext& context)
    : context_(context), originalUrl_(splitUrl(url)) {
  const Config& config = context_.config;
  const FileNameSplit& name = originalUrl_.fileNameSplit;

  originalNum_ = numFromDigits(name.mid);
  if (originalNum_ > config.downloadTarget.numRange_max)
    throw SeriesUrlError(SeriesUrlError::Case::argUrl_numMax_over);

  newUrlElementPriority_.zeroPadding = std::to_string(originalNum_).size() < name.mid.size();
  newUrlElementPriority_.exts = config.downloadTarget.exts;
  const std::string lowerExt = toLowerUnicode(name.ext);
  const std::string upperExt = toUpperUnicode(name.ext);
  extsMoveToFront(newUrlElementPriority_.exts, lowerExt);
  newUrlElementPriority_.extLetterCase =
      name.ext == upperExt ? LetterCase::upper : LetterCase::lower;
  if (name.ext != lowerExt && name.ext != upperExt)
    newUrlElementPriority_.extOriginalOpt = name.ext;

  std::filesystem::path directory = config.downloadSave.directory.filePath();
  if (config.z_developerOnly.downloadFolder_notCreateTimestampFolder) {
    downloadFolder_ = directory;
  } else {
    downloadFolder_ =
        directory / ("_" + context_.dateFormatter_downloadFolder.now() + "_" + randomUuidPrefix8());
  }
}

void WebImgUrlComponent::extsMoveToFront(std::vector<std::string>& exts, const std::string& ext) {
  std::stable_partition(exts.begin(), exts.end(), [&](const std::string& e) { return e == ext; });
}

}  // namespace tovrin
