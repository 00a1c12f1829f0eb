/*
 * Checks the digit cut on plain strings, then through parsed URLs, each as a table of cases that
 * name their input on failure.
 */
#include "serial/num_split.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(TextSplitByNum, CutsAtTheLastRunOfAsciiDigits) {
  struct Case {
    std::string input, left, mid, right;
  };
  // In "2023_p5" the backward scan takes "5" and stops at "p", so the earlier run "2023" stays in
  // left.
  const std::vector<Case> cases = {
      {"img001", "img", "001", ""},
      {"vol2_page015", "vol2_page", "015", ""},
      {"2023_p5", "2023_p", "5", ""},
      {"scan12b", "scan", "12", "b"},
      {"0042", "", "0042", ""},
      {"cover", "cover", "", ""},
      {"", "", "", ""},
      {"ページ１２", "ページ１２", "", ""},  // full-width digits are not [0-9]
      {"a١٢b7", "a١٢b", "7", ""},            // nor are Arabic-Indic ones
  };
  for (const Case& c : cases) {
    NumSplit split = textSplitByNum(c.input);
    EXPECT_EQ(split.left, c.left) << c.input;
    EXPECT_EQ(split.mid, c.mid) << c.input;
    EXPECT_EQ(split.right, c.right) << c.input;
    // The parts must join back to the input, so no byte is lost or doubled.
    EXPECT_EQ(split.left + split.mid + split.right, c.input);
  }
}

TEST(SplitUrl, CutsTheDecodedFileNameAndKeepsTheExtensionCase) {
  struct Case {
    std::string url, dir, left, mid, right, ext;
  };
  // The cut sees the decoded name: "a%2Fb3c" gives left "a/b", while the folder still ends at
  // "/d/".
  const std::vector<Case> cases = {
      {"https://h/img/p07.jpg", "https://h/img/", "p", "07", "", "jpg"},
      {"https://h/x/a.b12.JPG", "https://h/x/", "a.b", "12", "", "JPG"},
      {"https://h/page%2001.png", "https://h/", "page ", "01", "", "png"},
      {"https://h/d/img5.jpg?size=large#top", "https://h/d/", "img", "5", "", "jpg"},
      {"https://h/d/a%2Fb3c.gif", "https://h/d/", "a/b", "3", "c", "gif"},
      {"https://h/d/p9", "https://h/d/", "p", "9", "", ""},
      {"https://h/d/p1.w3bp", "https://h/d/", "p", "1", "", "w3bp"},  // digits of the extension
  };
  for (const Case& c : cases) {
    // A new case needs a URL that parses, as the result is dereferenced at once.
    Url url = *Url::parse(c.url);
    SplitUrl split = splitUrl(url);
    // The full URL keeps the query and fragment that the folder and name parts leave out.
    EXPECT_EQ(split.fullUrl.text(), c.url);
    EXPECT_EQ(split.dirUrl.text(), c.dir) << c.url;
    EXPECT_EQ(split.fileNameSplit.left, c.left) << c.url;
    EXPECT_EQ(split.fileNameSplit.mid, c.mid) << c.url;
    EXPECT_EQ(split.fileNameSplit.right, c.right) << c.url;
    EXPECT_EQ(split.fileNameSplit.ext, c.ext) << c.url;
  }
}

}  // namespace
}  // namespace tovrin
