#include "platform/trash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/error.h"
#include "platform/trash_test_home.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trash_ = homeTrashFolder();
    ASSERT_TRUE(testing_trash::isTestTrash(trash_)) << trash_;
    std::string pattern = (testing_trash::testFilesFolder() / "tovrin-trash-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    fs::remove_all(dir_);
    fs::remove_all(trash_);
  }

  fs::path trash_;
  fs::path dir_;
};

TEST_F(TrashTest, MovesFileWithTrashInfoRecord) {
  const fs::path file = dir_ / "page 001.jpg";
  writeText(file, "picture");
  moveToTrash(file);

  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(readText(trash_ / "files" / "page 001.jpg"), "picture");
  const std::string info = readText(trash_ / "info" / "page 001.jpg.trashinfo");
  EXPECT_TRUE(info.starts_with("[Trash Info]\n")) << info;
  // The original path, percent-encoded as freedesktop.org Trash records have it.
  EXPECT_NE(info.find("\nPath=" + dir_.string() + "/page%20001.jpg\n"), std::string::npos) << info;
  EXPECT_NE(info.find("\nDeletionDate="), std::string::npos) << info;
}

TEST_F(TrashTest, SameNameTwiceKeepsBothFiles) {
  fs::create_directory(dir_ / "a");
  fs::create_directory(dir_ / "b");
  writeText(dir_ / "a" / "p1.jpg", "first");
  writeText(dir_ / "b" / "p1.jpg", "second");
  moveToTrash(dir_ / "a" / "p1.jpg");
  moveToTrash(dir_ / "b" / "p1.jpg");

  std::multiset<std::string> contents;
  for (const auto& entry : fs::directory_iterator(trash_ / "files"))
    contents.insert(readText(entry.path()));
  EXPECT_EQ(contents, (std::multiset<std::string>{"first", "second"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(trash_ / "info"), fs::directory_iterator()), 2);
}

TEST_F(TrashTest, MissingFileThrows) { EXPECT_THROW(moveToTrash(dir_ / "absent.jpg"), Error); }

// With no usable Trash (a plain file where the Trash folder belongs) the
// file must stay where it is: never deleted outright.
TEST_F(TrashTest, UnusableTrashLeavesFileInPlace) {
  fs::create_directories(trash_.parent_path());
  writeText(trash_, "not a folder");
  const fs::path file = dir_ / "keep.png";
  writeText(file, "precious");
  try {
    moveToTrash(file);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_FALSE(e.description().empty());
  }
  EXPECT_EQ(readText(file), "precious");
}

}  // namespace
}  // namespace tovrin
