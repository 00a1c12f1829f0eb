// The ordered candidate spellings of one number, and how a successful
// spelling becomes the first one tried for the next number.
#include <algorithm>

#include "platform/text.h"
#include "serial/web_img_url_component.h"

namespace tovrin {

std::string WebImgUrlComponent::fileNameNum_zeroPadded(std::int64_t num) const {
  std::string digits = std::to_string(num);
  size_t width = originalUrl_.fileNameSplit.mid.size();
  if (digits.size() >= width) return digits;
  return std::string(width - digits.size(), '0') + digits;
}

std::vector<WebImgUrlComponent::NewUrlElement> WebImgUrlComponent::newUrlElementsGenerate(
    std::int64_t num) const {
  if (walkFinishedBefore_ || savedBefore_.contains(num)) return {};
  const NewUrlElementPriority& priority = newUrlElementPriority_;
  std::vector<std::string> exts;
  if (priority.extOriginalOpt) exts.push_back(*priority.extOriginalOpt);
  auto appendAll = [&](bool upper) {
    for (const std::string& ext : priority.exts) exts.push_back(upper ? toUpperUnicode(ext) : ext);
  };
  appendAll(priority.extLetterCase == LetterCase::upper);
  appendAll(priority.extLetterCase == LetterCase::lower);

  // Equality is by element, not by URL: when padding changes nothing for this
  // number, the second pass repeats the first pass's addresses.
  std::vector<NewUrlElement> elements;
  for (bool zeroPadding : {priority.zeroPadding, !priority.zeroPadding}) {
    for (const std::string& ext : exts) {
      NewUrlElement element{num, zeroPadding, ext};
      if (std::find(elements.begin(), elements.end(), element) == elements.end()) {
        elements.push_back(std::move(element));
      }
    }
  }
  return elements;
}

Url WebImgUrlComponent::newUrl(const NewUrlElement& element) const {
  const FileNameSplit& name = originalUrl_.fileNameSplit;
  std::string number =
      element.zeroPadding ? fileNameNum_zeroPadded(element.num) : std::to_string(element.num);
  std::string fileName = name.left + number + name.right + "." + element.ext;
  // Signed or sized image addresses need their query on every candidate.
  return originalUrl_.dirUrl.child(fileName).withQuery(
      originalUrl_.fullUrl.query());
}

void WebImgUrlComponent::newUrlElementPriorityUpdate(const NewUrlElement& element) {
  NewUrlElementPriority& priority = newUrlElementPriority_;
  priority.zeroPadding = element.zeroPadding;
  std::string lowerExt = toLowerUnicode(element.ext);
  extsMoveToFront(priority.exts, lowerExt);
  if (element.ext == lowerExt) priority.extLetterCase = LetterCase::lower;
  if (element.ext == toUpperUnicode(element.ext)) priority.extLetterCase = LetterCase::upper;
}

}  // namespace tovrin
