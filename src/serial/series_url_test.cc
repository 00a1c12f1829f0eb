/*
 * Checks how a copied address is taken apart around its number and spelled again for other
 * numbers, which addresses are refused and why, and how a series folder's path and a padded number
 * are formed. Literal addresses and paths go in and the returned values are compared, so each case
 * table doubles as a list of the spelling rules.
 */
#include "serial/series_url.h"

#include <gtest/gtest.h>

#include <regex>

namespace tovrin {
namespace {

// The parse result is dereferenced unchecked, so a test must pass an address that parses.
Url url(const std::string& text) { return *Url::parse(text); }

TEST(SeriesUrl, SplitsAroundTheNumberAndNamesEachSpelling) {
  struct Case {
    std::string copied;
    std::int64_t num;
    bool zeroPadded;
    // {7, true, "png"} turns img012.jpg into img007.png: the copied number's three digits set the
    // width.
    NewUrlElement element;
    std::string address;
    std::string missing;  // the log's text for a number with no spelling found
    std::string series;
  };
  // The p5 row asks for padding, but 1234 is already wider than one digit and stays whole. The
  // query stays in the new address, the fragment does not, and the .xxx text has neither.
  const std::vector<Case> cases = {
      {"https://h/b/img012.jpg", 12, true, {7, true, "png"}, "https://h/b/img007.png",
       "https://h/b/img7.xxx", "https://h/b/img"},
      {"https://h/b/img012.jpg", 12, true, {7, false, "PNG"}, "https://h/b/img7.PNG",
       "https://h/b/img7.xxx", "https://h/b/img"},
      {"https://h/b/p5_end.gif?sig=1#f", 5, false, {1234, true, "gif"},
       "https://h/b/p1234_end.gif?sig=1", "https://h/b/p1234_end.xxx", "https://h/b/p"},
      {"https://h/a%20b/v2_0010.webp", 10, true, {9, true, "webp"},
       "https://h/a%20b/v2_0009.webp", "https://h/a%20b/v2_9.xxx", "https://h/a%20b/v2_"},
  };
  for (const Case& c : cases) {
    SeriesUrl series(url(c.copied), INT64_MAX);
    EXPECT_EQ(series.num(), c.num) << c.copied;
    EXPECT_EQ(series.numZeroPadded(), c.zeroPadded) << c.copied;
    EXPECT_EQ(series.newUrl(c.element).text(), c.address) << c.copied;
    EXPECT_EQ(series.missingText(c.element.num), c.missing) << c.copied;
    EXPECT_EQ(series.seriesText(), c.series) << c.copied;
  }
}

TEST(SeriesUrl, RefusesANameWithoutANumberOrOneAboveTheMaximum) {
  const std::vector<std::pair<std::string, SeriesUrlError::Case>> cases = {
      {"https://h/cover.jpg", SeriesUrlError::Case::argUrl_numToInt_failed},
      {"https://h/p99999999999999999999.jpg", SeriesUrlError::Case::argUrl_numToInt_failed},
      {"https://h/p1000.jpg", SeriesUrlError::Case::argUrl_numMax_over},
  };
  for (const auto& [copied, kind] : cases) {
    try {
      SeriesUrl series(url(copied), 999);
      ADD_FAILURE() << copied << " was accepted";
    } catch (const SeriesUrlError& error) {
      EXPECT_EQ(error.kind, kind) << copied;
    }
  }
  // The maximum itself is still accepted.
  EXPECT_EQ(SeriesUrl(url("https://h/p999.jpg"), 999).num(), 999);
}

TEST(SeriesFolderNew, IsTheDirectoryOrANewTimestampedFolderBelowIt) {
  const std::string time = "260102030405678";
  EXPECT_EQ(seriesFolderNew("/home/kim/dl", false, time), "/home/kim/dl");
  const std::filesystem::path a = seriesFolderNew("/home/kim/dl", true, time);
  // The same time text goes in twice, so only the eight hexadecimal digits can tell the two
  // folders apart.
  const std::filesystem::path b = seriesFolderNew("/home/kim/dl", true, time);
  EXPECT_EQ(a.parent_path(), "/home/kim/dl");
  EXPECT_TRUE(std::regex_match(a.filename().string(), std::regex("_260102030405678_[0-9A-F]{8}")))
      << a;
  EXPECT_NE(a, b);
}

TEST(ZeroPadded, PadsToTheWidthOnly) {
  EXPECT_EQ(zeroPadded(7, 3), "007");
  EXPECT_EQ(zeroPadded(1234, 3), "1234");
  EXPECT_EQ(zeroPadded(0, 0), "0");
}

}  // namespace
}  // namespace tovrin
