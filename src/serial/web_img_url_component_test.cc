#include "serial/web_img_url_component.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "serial/random_uuid.h"
#include "serial/serial_test_support.h"

namespace tovrin {
namespace {

using Case = SeriesUrlError::Case;
using LetterCase = WebImgUrlComponent::LetterCase;

Url url(const std::string& fileName) { return *Url::parse("https://host/book/" + fileName); }

class ComponentConstruction : public ::testing::Test {
 protected:
  TestRunContext test;
  RunContext& context = test.context;
};

TEST_F(ComponentConstruction, ReadsNumberPaddingExtensionOrderAndCase) {
  struct Expected {
    std::string fileName;
    std::int64_t num;
    bool zeroPadding;
    std::vector<std::string> exts;
    LetterCase letterCase;
    std::optional<std::string> extOriginal;
  };
  const std::vector<Expected> cases = {
      {"img012.jpg", 12, true, {"jpg", "webp", "png", "gif"}, LetterCase::lower, {}},
      {"IMG_0001.JPG", 1, true, {"jpg", "webp", "png", "gif"}, LetterCase::upper, {}},
      {"Photo5.Jpg", 5, false, {"jpg", "webp", "png", "gif"}, LetterCase::lower, "Jpg"},
      {"page0.png", 0, false, {"png", "webp", "jpg", "gif"}, LetterCase::lower, {}},
      {"p00.gif", 0, true, {"gif", "webp", "jpg", "png"}, LetterCase::lower, {}},
      {"vol3_12.jpg", 12, false, {"jpg", "webp", "png", "gif"}, LetterCase::lower, {}},
      {"p3.bmp", 3, false, {"webp", "jpg", "png", "gif"}, LetterCase::lower, {}},
      {"p3", 3, false, {"webp", "jpg", "png", "gif"}, LetterCase::upper, {}},
      {"p3.ÉtÉ", 3, false, {"webp", "jpg", "png", "gif"}, LetterCase::lower, "ÉtÉ"},
  };
  for (const Expected& c : cases) {
    WebImgUrlComponent component(url(c.fileName), context);
    const auto& priority = component.newUrlElementPriority();
    EXPECT_EQ(component.originalNum(), c.num) << c.fileName;
    EXPECT_EQ(priority.zeroPadding, c.zeroPadding) << c.fileName;
    EXPECT_EQ(priority.exts, c.exts) << c.fileName;
    EXPECT_EQ(priority.extLetterCase, c.letterCase) << c.fileName;
    EXPECT_EQ(priority.extOriginalOpt, c.extOriginal) << c.fileName;
  }
}

TEST_F(ComponentConstruction, MovesEveryEqualEntryToTheFront) {
  context.config.downloadTarget.exts = {"png", "jpg", "gif", "jpg"};
  WebImgUrlComponent component(url("a1.JPG"), context);
  EXPECT_EQ(component.newUrlElementPriority().exts,
            (std::vector<std::string>{"jpg", "jpg", "png", "gif"}));
}

TEST_F(ComponentConstruction, RefusesNumbersItCannotTake) {
  context.config.downloadTarget.numRange_max = 9999;
  const std::vector<std::pair<std::string, Case>> cases = {
      {"cover.jpg", Case::argUrl_numToInt_failed},
      {"p12345678901234567890.jpg", Case::argUrl_numToInt_failed},  // above 2^63 - 1
      {"p9223372036854775808.jpg", Case::argUrl_numToInt_failed},
      {"page10000.jpg", Case::argUrl_numMax_over},
  };
  for (const auto& [fileName, expected] : cases) {
    try {
      WebImgUrlComponent component(url(fileName), context);
      ADD_FAILURE() << fileName << " was accepted";
    } catch (const SeriesUrlError& error) {
      EXPECT_EQ(error.kind, expected) << fileName;
      EXPECT_FALSE(error.description().empty());
    }
  }
  EXPECT_EQ(WebImgUrlComponent(url("page9999.jpg"), context).originalNum(), 9999);
  // Leading zeros pad a 20-digit run to a value that fits.
  context.config.downloadTarget.numRange_max = INT64_MAX;
  EXPECT_EQ(WebImgUrlComponent(url("p09223372036854775807.jpg"), context).originalNum(), INT64_MAX);
}

TEST_F(ComponentConstruction, NamesATimestampFolderWithoutCreatingIt) {
  WebImgUrlComponent first(url("img012.jpg"), context);
  WebImgUrlComponent second(url("img012.jpg"), context);
  const std::regex shape("_[0-9]{15}_[0-9A-F]{8}");
  for (const auto* component : {&first, &second}) {
    EXPECT_EQ(component->downloadFolder().parent_path(), test.downloadDirectory());
    EXPECT_TRUE(std::regex_match(component->downloadFolder().filename().string(), shape))
        << component->downloadFolder();
    EXPECT_FALSE(std::filesystem::exists(component->downloadFolder()));
  }
  // Made within the same millisecond or not, the UUID part keeps them apart.
  EXPECT_NE(first.downloadFolder(), second.downloadFolder());
}

TEST_F(ComponentConstruction, SavesStraightIntoTheDirectoryWhenAskedTo) {
  context.config.z_developerOnly.downloadFolder_notCreateTimestampFolder = true;
  WebImgUrlComponent component(url("img012.jpg"), context);
  EXPECT_EQ(std::filesystem::path(component.downloadFolder()).lexically_normal(),
            (test.downloadDirectory() / "").lexically_normal());
}

TEST(RandomUuid, HasTheCanonicalUpperCaseShape) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string text = randomUuidText();
    EXPECT_TRUE(std::regex_match(
        text, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << text;
    seen.insert(text.substr(0, 8));
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace tovrin
