#include "app/clipboard_intake.h"

#include <algorithm>

#include "text/text.h"

namespace tovrin {

std::vector<Url> webUrlsFromClipboard(const std::optional<std::string>& clipboardText) {
  std::vector<Url> urls;
  if (!clipboardText) return urls;
  for (const std::string& piece : splitAtLineBreaks(*clipboardText)) {
    std::string line = trimWhitespaceAndNewlines(piece);
    if (!line.starts_with("http://") && !line.starts_with("https://")) continue;
    if (auto url = parseWebAddress(line)) urls.push_back(std::move(*url));
  }
  return urls;
}

std::vector<Url> webUrlsToImageUrls(const std::vector<Url>& urls,
                                    const std::vector<std::string>& exts) {
  std::vector<Url> imageUrls;
  for (const Url& url : urls) {
    std::string ext = toLowerUnicode(url.fileExtension());
    if (std::find(exts.begin(), exts.end(), ext) != exts.end()) imageUrls.push_back(url);
  }
  return imageUrls;
}

}  // namespace tovrin
