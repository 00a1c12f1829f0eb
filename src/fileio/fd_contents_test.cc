#include "fileio/fd_contents.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fileio/file_size_limit.h"
#include "platform/test_support.h"

namespace tovrin {
namespace {

using testing::readWholeFile;
using testing::TempDir;
using testing::writeWholeFile;

class FdContentsTest : public ::testing::Test {
 protected:
  int openFile(const std::string& contents) {
    writeWholeFile(file_, contents);
    fd_ = open(file_.c_str(), O_RDWR);
    return fd_;
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }

  TempDir dir_;
  std::filesystem::path file_ = dir_ / "f.txt";
  int fd_ = -1;
};

TEST_F(FdContentsTest, ReplacingLeavesExactlyTheNewBytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a much longer old text", "short"},
      {"old", "a new text longer than the old"},
      {"", "from empty"},
      {"to empty", ""},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before + " -> " + after);
    int fd = openFile(before);
    EXPECT_FALSE(fdReplaceContents(fd, toBytes(after)));
    EXPECT_EQ(readWholeFile(file_), after);
    close(fd_);
    fd_ = -1;
  }
}

// With a fill byte the shorter text is first written padded to the old
// length; the end result is the same exact bytes.
TEST_F(FdContentsTest, AFilledReplacementEndsWithExactlyTheNewBytes) {
  for (const auto& [before, after] : std::vector<std::pair<std::string, std::string>>{
           {"a much longer old text", "short"}, {"old", "longer than the old"}, {"x", ""}}) {
    SCOPED_TRACE(before + " -> " + after);
    int fd = openFile(before);
    EXPECT_FALSE(fdReplaceContents(fd, toBytes(after), ' '));
    EXPECT_EQ(readWholeFile(file_), after);
    close(fd_);
    fd_ = -1;
  }
}

// Which call meets a file size limit first depends on the file system:
// tmpfs refuses the reservation, ext4 the write.
bool refusedByTheLimit(const FdWriteFailure& failure) {
  return failure.step == FdWriteFailure::Step::fallocate ||
         failure.step == FdWriteFailure::Step::write;
}

// On a full disk the old contents stay whole, whether the new text is
// shorter (nothing is cut before the write) or longer (what was written
// over is put back).
TEST_F(FdContentsTest, AFailedReplacementKeepsTheOldContents) {
  const std::string old(100, 'o');
  for (size_t length : {size_t{50}, size_t{300}}) {
    SCOPED_TRACE(length);
    int fd = openFile(old);
    std::optional<FdWriteFailure> failure;
    {
      testing::FileSizeLimit fullDisk(150);
      failure = fdReplaceContents(fd, toBytes(std::string(length, 'n')));
    }
    if (length < old.size()) {
      EXPECT_FALSE(failure);
      EXPECT_EQ(readWholeFile(file_), std::string(length, 'n'));
    } else {
      ASSERT_TRUE(failure);
      EXPECT_TRUE(refusedByTheLimit(*failure)) << int(failure->step);
      EXPECT_EQ(failure->err, EFBIG);
      EXPECT_EQ(readWholeFile(file_), old);
    }
    close(fd_);
    fd_ = -1;
  }
}

TEST_F(FdContentsTest, AppendingAddsAtTheEndAndAFailedAppendIsCutBack) {
  int fd = openFile("first\n");
  EXPECT_FALSE(fdAppend(fd, toBytes("second\n")));
  EXPECT_EQ(readWholeFile(file_), "first\nsecond\n");
  std::optional<FdWriteFailure> failure;
  {
    testing::FileSizeLimit fullDisk(20);
    failure = fdAppend(fd, toBytes(std::string(30, 'x')));
  }
  ASSERT_TRUE(failure);
  EXPECT_TRUE(refusedByTheLimit(*failure)) << int(failure->step);
  EXPECT_EQ(readWholeFile(file_), "first\nsecond\n");
}

TEST_F(FdContentsTest, OnlyARegularFileIsRegular) {
  ASSERT_GE(openFile("x"), 0);
  EXPECT_TRUE(fdIsRegularFile(fd_));
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int folder = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  for (int fd : {pipeFds[0], folder}) {
    EXPECT_FALSE(fdIsRegularFile(fd));
    close(fd);
  }
  close(pipeFds[1]);
}

}  // namespace
}  // namespace tovrin
