#include "platform/temp_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/test_support.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::readWholeFile;
using testing::TempDir;
using testing::writeWholeFile;

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

size_t entryCount(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(TempFileTest, HasNoNameUntilLinkedThenKeepsItsBytes) {
  TempDir dir;
  {
    TempFile file(dir.path());
    file.append(bytesOf("page "));
    file.append(bytesOf("one"));
    EXPECT_EQ(entryCount(dir.path()), 0u);
    ASSERT_TRUE(file.linkAs(dir.path() / "p001.jpg"));
    EXPECT_EQ(file.size(), 8);
  }
  EXPECT_EQ(readWholeFile(dir.path() / "p001.jpg"), "page one");
  EXPECT_EQ(entryCount(dir.path()), 1u);
}

TEST(TempFileTest, NeverReplacesAnExistingName) {
  TempDir dir;
  writeWholeFile(dir.path() / "p001.jpg", "old");
  TempFile file(dir.path());
  file.append(bytesOf("new"));
  EXPECT_FALSE(file.linkAs(dir.path() / "p001.jpg"));
  EXPECT_EQ(readWholeFile(dir.path() / "p001.jpg"), "old");
  ASSERT_TRUE(file.linkAs(dir.path() / "p001_(1).jpg"));
  EXPECT_EQ(readWholeFile(dir.path() / "p001_(1).jpg"), "new");
}

TEST(TempFileTest, UnlinkedFileLeavesNothingBehind) {
  TempDir dir;
  { TempFile file(dir.path()); file.append(bytesOf("partial")); }
  EXPECT_EQ(entryCount(dir.path()), 0u);
}

TEST(TempFileTest, MissingFolderIsAnOpenError) {
  TempDir dir;
  try {
    TempFile file(dir.path() / "missing");
    FAIL() << "opened";
  } catch (const TempFile::IoError& e) {
    EXPECT_EQ(e.kind, TempFile::IoError::Case::open_failed);
    EXPECT_EQ(e.errnoValue, ENOENT);
  }
}

TEST(TempFileTest, LinkedFileGetsTheUsualPermissions) {
  TempDir dir;
  TempFile file(dir.path());
  ASSERT_TRUE(file.linkAs(dir.path() / "a.png"));
  struct stat info {};
  ASSERT_EQ(stat((dir.path() / "a.png").c_str(), &info), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

}  // namespace
}  // namespace tovrin
