// Cutting a file name around its last run of ASCII digits, and the split
// form of a copied image URL that a series is built from.
#pragma once

#include <string>
#include <string_view>

#include "address/url.h"

namespace tovrin {

struct NumSplit {
  std::string left;   // before the number
  std::string mid;    // the digits as they stand, leading zeros kept
  std::string right;  // after the number
};

// Splits at the rightmost maximal run of [0-9]; no digits: left is the text.
NumSplit textSplitByNum(std::string_view text);

struct FileNameSplit {
  std::string left;
  std::string mid;
  std::string right;
  std::string ext;  // path extension without the dot, case kept; "" if none
};

struct SplitUrl {
  Url fullUrl;  // the copied URL, unchanged
  Url dirUrl;   // fullUrl without its last path component; ends in "/"
  FileNameSplit fileNameSplit;  // of the percent-decoded file name
};

SplitUrl splitUrl(const Url& url);

}  // namespace tovrin
