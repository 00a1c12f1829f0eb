/*
 * Keeps a running preference of padding, extension order and letter case, seeded from the copied
 * URL, and expands it into the ordered spellings of one number. An update changes only that
 * preference, so it shows at the next newUrlElementsGenerate call.
 */
#include "serial/candidate_order.h"

#include <algorithm>

#include "text/text.h"

namespace tovrin {
namespace {

// Stable: entries equal to `ext` move to the front, the rest keep their order.
void extsMoveToFront(std::vector<std::string>& exts, const std::string& ext) {
  std::stable_partition(exts.begin(), exts.end(), [&](const std::string& e) { return e == ext; });
}

}  // namespace

CandidateOrder::CandidateOrder(const SeriesUrl& url, std::vector<std::string> exts) {
  const std::string& ext = url.name().ext;
  priority_.zeroPadding = url.numZeroPadded();
  priority_.exts = std::move(exts);
  const std::string lowerExt = toLowerUnicode(ext);
  const std::string upperExt = toUpperUnicode(ext);
  // This moves an entry but never adds one: an extension missing from the list stays missing.
  extsMoveToFront(priority_.exts, lowerExt);
  priority_.extLetterCase = ext == upperExt ? LetterCase::upper : LetterCase::lower;
  if (ext != lowerExt && ext != upperExt) priority_.extOriginalOpt = ext;
}

std::vector<NewUrlElement> CandidateOrder::newUrlElementsGenerate(std::int64_t num) const {
  std::vector<std::string> exts;
  if (priority_.extOriginalOpt) exts.push_back(*priority_.extOriginalOpt);
  auto appendAll = [&](bool upper) {
    for (const std::string& ext : priority_.exts) exts.push_back(upper ? toUpperUnicode(ext) : ext);
  };
  // Exactly one of these two calls passes true, so the preferred letter case leads: with upper,
  // JPG and WEBP come before jpg and webp.
  appendAll(priority_.extLetterCase == LetterCase::upper);
  appendAll(priority_.extLetterCase == LetterCase::lower);

  // Equality is by element, not by URL: when padding changes nothing for this
  // number, the second pass repeats the first pass's addresses.
  std::vector<NewUrlElement> elements;
  for (bool zeroPadding : {priority_.zeroPadding, !priority_.zeroPadding}) {
    for (const std::string& ext : exts) {
      NewUrlElement element{num, zeroPadding, ext};
      if (std::find(elements.begin(), elements.end(), element) == elements.end()) {
        elements.push_back(std::move(element));
      }
    }
  }
  return elements;
}

void CandidateOrder::newUrlElementPriorityUpdate(const NewUrlElement& found) {
  priority_.zeroPadding = found.zeroPadding;
  std::string lowerExt = toLowerUnicode(found.ext);
  extsMoveToFront(priority_.exts, lowerExt);
  if (found.ext == lowerExt) priority_.extLetterCase = LetterCase::lower;
  // A mixed-case extension passes neither test and keeps the current letter case; one without
  // letters passes both and ends as upper.
  if (found.ext == toUpperUnicode(found.ext)) priority_.extLetterCase = LetterCase::upper;
}

}  // namespace tovrin
