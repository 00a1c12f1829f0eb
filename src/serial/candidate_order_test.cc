/*
 * Checks the exact order in which spellings are tried, how a found spelling reorders them, and the
 * addresses built from them. The Series helper pairs a SeriesUrl with its CandidateOrder, and the
 * fixture makes one from a copied file name and turns its candidates into file names for
 * comparison.
 */
#include <gtest/gtest.h>

#include "serial/candidate_order.h"

namespace tovrin {
namespace {

using Element = NewUrlElement;
using LetterCase = CandidateOrder::LetterCase;

// A copied URL and the order of its spellings, as a series starts them.
struct Series {
  // Declared before order, because members are initialized in declaration order and order's
  // constructor reads url.
  SeriesUrl url;
  CandidateOrder order;
  Series(const Url& copied, const std::vector<std::string>& exts)
      : url(copied, INT64_MAX), order(url, exts) {}
  std::vector<Element> newUrlElementsGenerate(std::int64_t num) const {
    return order.newUrlElementsGenerate(num);
  }
  Url newUrl(const Element& element) const { return url.newUrl(element); }
  void newUrlElementPriorityUpdate(const Element& element) {
    order.newUrlElementPriorityUpdate(element);
  }
  const CandidateOrder::Priority& newUrlElementPriority() const { return order.priority(); }
  std::string fileNameNum_zeroPadded(std::int64_t num) const {
    return url.fileNameNum_zeroPadded(num);
  }
};

class Candidates : public ::testing::Test {
 protected:
  // Uses exts as it stands at the call, so a test that wants another list must assign it before
  // calling make.
  Series make(const std::string& fileName) {
    return Series(*Url::parse("https://host/book/" + fileName), exts);
  }

  // The file names the candidates for `num` ask for, in order.
  static std::vector<std::string> names(const Series& component, std::int64_t num) {
    std::vector<std::string> result;
    for (const Element& element : component.newUrlElementsGenerate(num)) {
      result.push_back(component.newUrl(element).fileName());
    }
    return result;
  }

  static std::vector<std::string> concat(std::vector<std::string> a,
                                         const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  std::vector<std::string> exts = {"webp", "jpg", "png", "gif"};  // the configured default
};

// The leading zero in 012 puts padded names first, and jpg moves ahead of webp. Four extensions,
// two letter cases and two paddings give 16 names.
TEST_F(Candidates, PaddedLowerCaseFirstThenUpperThenUnpadded) {
  Series component = make("img012.jpg");
  EXPECT_EQ(names(component, 11),
            (std::vector<std::string>{"img011.jpg", "img011.webp", "img011.png", "img011.gif",  //
                                      "img011.JPG", "img011.WEBP", "img011.PNG", "img011.GIF",  //
                                      "img11.jpg", "img11.webp", "img11.png", "img11.gif",      //
                                      "img11.JPG", "img11.WEBP", "img11.PNG", "img11.GIF"}));
  // For the copied number itself, the first candidate is the copied address again.
  EXPECT_EQ(component.newUrl(component.newUrlElementsGenerate(12).front()).text(),
            "https://host/book/img012.jpg");
}

// 120 has no leading zero, so unpadded names lead. 105 already fills the three digits, so both
// passes spell the same names, yet the elements differ in zeroPadding and are all kept.
TEST_F(Candidates, RepeatsAddressesWhenPaddingChangesNothing) {
  Series component = make("img120.jpg");
  std::vector<std::string> pass = {"img105.jpg", "img105.webp", "img105.png", "img105.gif",
                                   "img105.JPG", "img105.WEBP", "img105.PNG", "img105.GIF"};
  EXPECT_EQ(names(component, 105), concat(pass, pass));
  std::vector<std::string> seven = names(component, 7);
  ASSERT_EQ(seven.size(), 16u);
  EXPECT_EQ(seven[0], "img7.jpg");
  // Each pass has eight names, so index 8 is the first padded one.
  EXPECT_EQ(seven[8], "img007.jpg");
}

TEST_F(Candidates, FollowTheSpellingLastFound) {
  struct Case {
    Element found;
    bool zeroPadding;
    std::vector<std::string> exts;
    LetterCase letterCase;
    std::vector<std::string> firstNamesFor10;
  };
  // The series starts as jpg, webp, png, gif. Finding png moves only that entry, giving png, jpg,
  // webp, gif; finding JPG leaves the order and switches the letter case.
  const std::vector<Case> cases = {
      {{11, false, "png"},
       false,
       {"png", "jpg", "webp", "gif"},
       LetterCase::lower,
       {"img10.png", "img10.jpg", "img10.webp", "img10.gif", "img10.PNG", "img10.JPG", "img10.WEBP",
        "img10.GIF", "img010.png"}},
      {{11, true, "JPG"},
       true,
       {"jpg", "webp", "png", "gif"},
       LetterCase::upper,
       {"img010.JPG", "img010.WEBP", "img010.PNG", "img010.GIF", "img010.jpg"}},
  };
  for (const Case& c : cases) {
    // A fresh series for each case keeps one update from affecting the next.
    Series component = make("img012.jpg");
    component.newUrlElementPriorityUpdate(c.found);
    const auto& priority = component.newUrlElementPriority();
    EXPECT_EQ(priority.zeroPadding, c.zeroPadding) << c.found.ext;
    EXPECT_EQ(priority.exts, c.exts) << c.found.ext;
    EXPECT_EQ(priority.extLetterCase, c.letterCase) << c.found.ext;
    std::vector<std::string> got = names(component, 10);
    // Only the leading names are compared: nine in the first case, enough to reach the start of
    // the padded pass, and five in the second, enough to reach the lower-case names.
    got.resize(c.firstNamesFor10.size());
    EXPECT_EQ(got, c.firstNamesFor10) << c.found.ext;
  }
}

// Jpg is kept as an extra spelling ahead of the four lower-case and four upper-case ones, so a
// pass has nine names. The copied number is one digit wide, so padding leaves 4 unchanged and the
// passes match.
TEST_F(Candidates, MixedCaseExtensionLeadsBothPassesAndKeepsTheLetterCase) {
  Series component = make("Photo5.Jpg");
  std::vector<std::string> pass = {"Photo4.Jpg",  "Photo4.jpg", "Photo4.webp",
                                   "Photo4.png",  "Photo4.gif", "Photo4.JPG",
                                   "Photo4.WEBP", "Photo4.PNG", "Photo4.GIF"};
  EXPECT_EQ(names(component, 4), concat(pass, pass));

  component.newUrlElementPriorityUpdate({4, false, "Jpg"});
  EXPECT_EQ(component.newUrlElementPriority().extLetterCase, LetterCase::lower);
  EXPECT_EQ(component.newUrlElementPriority().extOriginalOpt, "Jpg");
  // This extension is not in the list either, so the update leaves the order of exts as it was.
  component.newUrlElementPriorityUpdate({3, false, "264"});  // no letters: upper
  EXPECT_EQ(component.newUrlElementPriority().extLetterCase, LetterCase::upper);
}

// JPG is its own upper-case form, so the preferred and the other letter case yield equal elements
// and the second is dropped: three names in a pass instead of four.
TEST_F(Candidates, ConfiguredUpperCaseEntryIsTriedOncePerPass) {
  exts = {"JPG", "png"};
  Series component = make("img120.png");
  std::vector<std::string> pass = {"img7.png", "img7.JPG", "img7.PNG"};
  EXPECT_EQ(names(component, 7), concat(pass, {"img007.png", "img007.JPG", "img007.PNG"}));
}

// The URL's own jpg does not fill the gap, since a lower-case extension is only moved within the
// list.
TEST_F(Candidates, EmptyExtensionListGivesNoCandidate) {
  exts = {};
  EXPECT_TRUE(make("img012.jpg").newUrlElementsGenerate(3).empty());
}

// The slash encoded as %2F must come back encoded, or it would split the name into two path
// segments. The number 2 is padded to the two digits of 01.
TEST_F(Candidates, KeepQueryDropFragmentAndReencodeTheName) {
  Series component(*Url::parse("https://host/a%20b/page%2F01.png?sig=x%2By&w=2#frag"), exts);
  EXPECT_EQ(component.newUrl({2, true, "JPG"}).text(),
            "https://host/a%20b/page%2F02.JPG?sig=x%2By&w=2");
}

// The copied digits set a minimum width: 0012 turns 7 into 0007, while 12345 is wider than 012 and
// is not cut.
TEST_F(Candidates, ZeroPaddedToTheWidthOfTheCopiedNumber) {
  struct Case {
    std::string fileName;
    std::int64_t num;
    std::string padded;
  };
  for (const Case& c : std::vector<Case>{
           {"p0012.jpg", 7, "0007"}, {"p5.jpg", 7, "7"}, {"p012.jpg", 12345, "12345"}}) {
    EXPECT_EQ(make(c.fileName).fileNameNum_zeroPadded(c.num), c.padded) << c.fileName;
  }
}

}  // namespace
}  // namespace tovrin
