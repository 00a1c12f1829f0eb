/*
 * Checks how a series' files are named and written: number padding, collision suffixes, characters
 * that cannot stand in a name, and a write that fails. A test first adjusts the settings through
 * the fixture, then builds a component with make() and hands it an element, an address and the
 * bytes. The outcome is read back from downloadedFiles(), from the folder on disk and, for the
 * failure, from the log.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "serial/serial_test_support.h"
#include "serial/web_img_url_component.h"

namespace tovrin {
namespace {

using Element = WebImgUrlComponent::NewUrlElement;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Save : public ::testing::Test {
 protected:
  WebImgUrlComponent make(const std::string& url = "https://host/b/img012.jpg") {
    return WebImgUrlComponent(*Url::parse(url), test.context);
  }
  TestRunContext test;
  // Refers into test, so it has to stay declared after it: members are initialized in the order of
  // declaration.
  Config::DownloadSave& save = test.context.config.downloadSave;
};

TEST_F(Save, NamesTheFileFromTheConfiguredPadding) {
  struct Case {
    bool zeroPadding;
    std::int64_t digitMin;
    Element element;
    std::string name;
  };
  // The address's number is "012", so the width is the larger of 3 and digitMin: 4 gives 0005,
  // while 2, 0 and -3 give 005, and 1234 is kept whole. With the setting off, the element's own
  // flag chooses between 005 and 5. Extensions come out in lower case.
  const std::vector<Case> cases = {
      {true, 4, {5, false, "png"}, "img0005.png"},   {true, 2, {5, false, "png"}, "img005.png"},
      {true, 2, {1234, true, "jpg"}, "img1234.jpg"}, {true, 0, {5, false, "png"}, "img005.png"},
      {true, -3, {5, false, "png"}, "img005.png"},   {false, 4, {5, true, "JPG"}, "img005.jpg"},
      {false, 4, {5, false, "Jpg"}, "img5.jpg"},
  };
  for (const Case& c : cases) {
    save.file_zeroPadding = c.zeroPadding;
    save.file_zeroPadding_digitMin = c.digitMin;
    WebImgUrlComponent component = make();
    EXPECT_EQ(component.saveUrlWithSuffix(c.element), component.downloadFolder() / c.name);
  }
}

TEST_F(Save, AnAbsurdPaddingMinimumFailsAsAWriteNotAsACrash) {
  // saveNameMake caps the width at 255 digits. Where names are limited to 255 bytes, "img" is
  // shortened away and 255 digits plus ".jpg" make 259 bytes: under the bound of 300, yet too long
  // to create.
  save.file_zeroPadding_digitMin = INT64_MAX;
  WebImgUrlComponent component = make();
  Element element{5, true, "jpg"};
  EXPECT_LE(component.saveUrlWithSuffix(element).filename().string().size(), 300u);
  component.downloadedFileSave(element, component.newUrl(element), toBytes("x"));
  EXPECT_TRUE(component.downloadedFiles().empty());
}

TEST_F(Save, CreatesTheFolderOnlyWhenAFileIsSaved) {
  WebImgUrlComponent component = make();
  // saveNameMake creates the folder, so building the component must leave the disk untouched.
  EXPECT_FALSE(std::filesystem::exists(component.downloadFolder()));
  Element element{5, true, "jpg"};
  component.downloadedFileSave(element, component.newUrl(element), toBytes("abc"));
  ASSERT_EQ(component.downloadedFiles().size(), 1u);
  EXPECT_EQ(component.downloadedFiles()[0], component.downloadFolder() / "img005.jpg");
  EXPECT_EQ(readFile(component.downloadedFiles()[0]), "abc");
}

TEST_F(Save, NeverOverwritesAnExistingName) {
  WebImgUrlComponent component = make();
  Element element{5, false, "png"};
  const std::filesystem::path folder = component.downloadFolder();
  std::filesystem::create_directories(folder / "img005_(2).png");  // a directory takes a name too
  std::vector<std::string> expected = {"img005.png", "img005_(1).png", "img005_(3).png"};
  for (int n = 4; n <= 100; ++n) expected.push_back("img005_(" + std::to_string(n) + ").png");
  for (size_t i = 0; i < expected.size(); ++i) {
    // Each body is its index, so the "0" read from img005.png below proves that no later save
    // replaced it.
    component.downloadedFileSave(element, component.newUrl(element), toBytes(std::to_string(i)));
    ASSERT_EQ(component.downloadedFiles().back().filename(), expected[i]);
  }
  // The plain name and (1) to (100) are all taken by now, so this save falls back to "_" and 8 hex
  // digits.
  component.downloadedFileSave(element, component.newUrl(element), toBytes("last"));
  std::string last = component.downloadedFiles().back().filename().string();
  EXPECT_TRUE(std::regex_match(last, std::regex("img005_[0-9A-F]{8}\\.png"))) << last;
  EXPECT_EQ(readFile(folder / "img005.png"), "0");  // the first one is intact
  EXPECT_EQ(readFile(folder / last), "last");
}

TEST_F(Save, SecondDownloadIntoTheSameFolderGetsSuffixes) {
  // Without a timestamp folder both rounds save straight into the download directory, and the
  // second component meets the first one's file.
  test.context.config.z_developerOnly.downloadFolder_notCreateTimestampFolder = true;
  Element element{5, false, "png"};
  for (int round = 0; round < 2; ++round) {
    WebImgUrlComponent component = make();
    component.downloadedFileSave(element, component.newUrl(element), toBytes("r"));
  }
  EXPECT_TRUE(std::filesystem::exists(test.downloadDirectory() / "img005.png"));
  EXPECT_TRUE(std::filesystem::exists(test.downloadDirectory() / "img005_(1).png"));
}

TEST_F(Save, DecodedSlashAndNulStayInsideTheFolder) {
  // The file name decodes to text holding two slashes and a NUL. Each becomes "_" when saved, so
  // "../../x", NUL, "y" turns into ".._.._x_y".
  WebImgUrlComponent component = make("https://host/b/..%2F..%2Fx%00y012.jpg");
  Element element{12, true, "jpg"};
  Url url = component.newUrl(element);
  EXPECT_EQ(url.text(), "https://host/b/..%2F..%2Fx%00y012.jpg");  // the address keeps its text
  component.downloadedFileSave(element, url, toBytes("z"));
  ASSERT_EQ(component.downloadedFiles().size(), 1u);
  EXPECT_EQ(component.downloadedFiles()[0], component.downloadFolder() / ".._.._x_y012.jpg");
  EXPECT_EQ(readFile(component.downloadedFiles()[0]), "z");
}

TEST_F(Save, FailedWriteIsLoggedAndCounted) {
  // A regular file where the download directory should be: nothing can be
  // created below it, whoever runs the test.
  std::ofstream(test.dir() / "blocker") << "x";
  save.directory = Url::fromFilePath(test.dir() / "blocker", true);
  WebImgUrlComponent component = make();
  Element element{5, true, "jpg"};
  Url url = *Url::parse("https://host/b/img005.jpg?k=1");
  component.downloadedFileSave(element, url, toBytes("abc"));
  EXPECT_TRUE(component.downloadedFiles().empty());
  std::vector<std::string> records = test.logRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].starts_with("想定外,DLしたが保存できず。")) << records[0];
  // The record ends with the address given to downloadedFileSave, its query included, rather than
  // one rebuilt from the element.
  EXPECT_TRUE(records[0].ends_with("：https://host/b/img005.jpg?k=1")) << records[0];
  EXPECT_NE(records[0].find("ENOTDIR"), std::string::npos) << records[0];
}

}  // namespace
}  // namespace tovrin
