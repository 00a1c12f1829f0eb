/*
 * Splits a copied address around the number in its file name and puts other numbers in its place.
 * The constructor does the reading and the limit check, so the other methods can rely on a usable
 * number. `newUrl` builds addresses to request, while the text methods serve the log.
 */
#include "serial/series_url.h"

#include <charconv>

#include "serial/random_uuid.h"

namespace tovrin {
namespace {

// `from_chars` stops at the first non-digit and reports overflow through `ec`, so both are
// checked: the whole text must be one number that fits 64 bits.
std::int64_t numFromDigits(const std::string& mid) {
  std::int64_t num = 0;
  auto [end, ec] = std::from_chars(mid.data(), mid.data() + mid.size(), num);
  if (mid.empty() || ec != std::errc() || end != mid.data() + mid.size()) {
    throw SeriesUrlError(SeriesUrlError::Case::argUrl_numToInt_failed);
  }
  return num;
}

}  // namespace

SeriesUrlError::SeriesUrlError(Case kind) : Error(kind) {}

// Never shortens: 7 at width 3 gives "007", 1234 stays "1234".
std::string zeroPadded(std::int64_t num, size_t width) {
  std::string digits = std::to_string(num);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

SeriesUrl::SeriesUrl(const Url& url, std::int64_t numMax) : split_(splitUrl(url)) {
  // `name()` reads `split_`, which must be set first. A number equal to `numMax` is accepted.
  num_ = numFromDigits(name().mid);
  if (num_ > numMax) throw SeriesUrlError(SeriesUrlError::Case::argUrl_numMax_over);
}

// "012" parses to 12, two digits against three, so it counts as padded.
bool SeriesUrl::numZeroPadded() const { return std::to_string(num_).size() < name().mid.size(); }

std::string SeriesUrl::fileNameNum_zeroPadded(std::int64_t num) const {
  return zeroPadded(num, name().mid.size());
}

Url SeriesUrl::newUrl(const NewUrlElement& element) const {
  std::string number =
      element.zeroPadding ? fileNameNum_zeroPadded(element.num) : std::to_string(element.num);
  std::string fileName = name().left + number + name().right + "." + element.ext;
  // Signed or sized image addresses need their query on every candidate.
  return split_.dirUrl.child(fileName).withQuery(split_.fullUrl.query());
}

std::string SeriesUrl::seriesText() const { return split_.dirUrl.child(name().left).text(); }

std::string SeriesUrl::missingText(std::int64_t num) const {
  // A decoded name need not be UTF-8: the log writer repairs it.
  return split_.dirUrl.text() + name().left + std::to_string(num) + name().right + ".xxx";
}

std::filesystem::path seriesFolderNew(const std::filesystem::path& directory, bool timestamped,
                                      const std::string& time) {
  if (!timestamped) return directory;
  // The random part keeps series with the same `time` apart.
  return directory / ("_" + time + "_" + randomUuidPrefix8());
}

}  // namespace tovrin
