/*
 * Checks how paths become file URIs and which file in a folder supplies the notification's image.
 */
#include "platform/folder_notification.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/test_support.h"

namespace tovrin {
namespace {

TEST(FolderNotification, FileUrisAreEscaped) {
  const struct {
    const char* path;
    const char* uri;
  } cases[] = {
      {"/home/u/Desktop/tovrin_dl/_261216185327722_EB0C1090",
       "file:///home/u/Desktop/tovrin_dl/_261216185327722_EB0C1090"},
      {"/tmp/a b/#1%", "file:///tmp/a%20b/%231%25"},
      {"/tmp/画像", "file:///tmp/%E7%94%BB%E5%83%8F"},
  };
  // Pure text conversion, so the paths need not exist. Slashes stay, "#" becomes %23, and 画
  // becomes its three UTF-8 bytes, E7 94 BB.
  for (const auto& c : cases) EXPECT_EQ(fileUri(c.path), c.uri) << c.path;
}

TEST(FolderNotification, TheFirstPageIsTheFirstFileByName) {
  const struct {
    std::vector<std::string> files;
    std::string first;  // "" for none
  } cases[] = {
      {{"p003.jpg", "p001.jpg", "p002.jpg"}, "p001.jpg"},
      {{".hidden", "b.png"}, "b.png"},
      {{".partial"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    tovrin::testing::TempDir dir;
    // Sorts before every visible file in the table, so it would be picked if directories counted.
    std::filesystem::create_directory(dir.path() / "a_folder");
    for (const std::string& name : c.files) std::ofstream(dir.path() / name) << "x";
    EXPECT_EQ(firstPageUri(dir.path()), c.first.empty() ? "" : fileUri(dir.path() / c.first));
  }
  // The iterator's error code ends the loop before its first step, so nothing is thrown.
  EXPECT_EQ(firstPageUri("/nonexistent/folder"), "");
}

}  // namespace
}  // namespace tovrin
