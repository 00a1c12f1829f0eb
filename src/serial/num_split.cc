/*
 * Scans a name backwards for its last digit run and applies that cut to a URL's file stem, keeping
 * the extension's digits out of it.
 */
#include "serial/num_split.h"

namespace tovrin {
namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

NumSplit textSplitByNum(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && !isAsciiDigit(text[end - 1])) --end;
  // Falling through with no digits would put the whole text in right instead of left.
  if (end == 0) return {std::string(text), "", ""};
  size_t begin = end;
  while (begin > 0 && isAsciiDigit(text[begin - 1])) --begin;
  return {std::string(text.substr(0, begin)), std::string(text.substr(begin, end - begin)),
          std::string(text.substr(end))};
}

SplitUrl splitUrl(const Url& url) {
  NumSplit stem = textSplitByNum(url.fileStem());
  return {url,
          url.folder(),
          {std::move(stem.left), std::move(stem.mid), std::move(stem.right), url.fileExtension()}};
}

}  // namespace tovrin
