// The copied URL of a series split around its number, the URL of each
// spelling of another number, and the name of a new series folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "address/url.h"
#include "platform/error.h"
#include "serial/num_split.h"

namespace tovrin {

// A URL that names no series: its file name has no usable number.
class SeriesUrlError : public Error {
 public:
  using Case = ErrorCase;
  // `kind`: argUrl_numToInt_failed or argUrl_numMax_over.
  explicit SeriesUrlError(Case kind);
};

// One spelling of a number's file name: with or without the copied
// number's zero padding, and an extension as it is requested.
struct NewUrlElement {
  std::int64_t num;
  bool zeroPadding;
  std::string ext;
  bool operator==(const NewUrlElement&) const = default;
};

// `num` in decimal, with leading zeros up to `width` digits.
std::string zeroPadded(std::int64_t num, size_t width);

class SeriesUrl {
 public:
  // Reads the number out of the URL's file name. Throws SeriesUrlError when
  // it has none, or one above `numMax`.
  SeriesUrl(const Url& url, std::int64_t numMax);

  const SplitUrl& split() const { return split_; }
  const FileNameSplit& name() const { return split_.fileNameSplit; }
  std::int64_t num() const { return num_; }
  // Whether the copied number has leading zeros.
  bool numZeroPadded() const;

  // `num` padded to the copied number's width.
  std::string fileNameNum_zeroPadded(std::int64_t num) const;
  // The address of one spelling, in the copied URL's folder and with its query.
  Url newUrl(const NewUrlElement& element) const;
  // The series in the log: its folder URL and the name's text before the number.
  std::string seriesText() const;
  // A number none of whose spellings downloaded, in the log: its name with ".xxx".
  std::string missingText(std::int64_t num) const;

 private:
  SplitUrl split_;
  std::int64_t num_ = 0;
};

// Where a new series is saved: `directory` itself when `timestamped` is
// false, else a new folder "_<time>_<8 hex digits>" below it, `time` the
// moment as the folder names show it. Creates nothing.
std::filesystem::path seriesFolderNew(const std::filesystem::path& directory, bool timestamped,
                                      const std::string& time);

}  // namespace tovrin
