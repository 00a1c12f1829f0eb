#include "fileio/locked_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "fileio/fd_flock_manager.h"
#include "platform/test_support.h"

namespace tovrin {
namespace {

using ReadCase = FileReadWithLockError::Case;
using WriteCase = FileWriteWithLockError::Case;
using testing::forkChild;
using testing::Pipe;
using testing::readWholeFile;
using testing::TempDir;
using testing::waitForChild;
using testing::writeWholeFile;

// Whether any open file description still holds a flock on `path`.
bool lockedElsewhere(const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return locked;
}

class LockedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { oldMask_ = umask(022); }
  void TearDown() override { umask(oldMask_); }

  TempDir dir_;
  std::filesystem::path file_ = dir_ / "settings.json";

 private:
  mode_t oldMask_ = 0;
};

TEST_F(LockedFileTest, ReadingAMissingFileFailsAndCreatesNothing) {
  try {
    fileReadWithLock(file_);
    ADD_FAILURE() << "no error";
  } catch (const FileReadWithLockError& e) {
    EXPECT_EQ(e.kind, ReadCase::fileDescriptorOpenError);
    EXPECT_EQ(e.description(), "fileReadWithLock: fileDescriptorOpenError");
  }
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(LockedFileTest, ReadsWholeFilesAndReleasesTheLock) {
  for (const std::string& contents :
       {std::string(), std::string("{}\n"), std::string(70000, 'q')}) {
    writeWholeFile(file_, contents);
    EXPECT_EQ(toString(fileReadWithLock(file_)), contents);
    EXPECT_FALSE(lockedElsewhere(file_));
  }
}

TEST_F(LockedFileTest, WritesReplaceOrAppendAndCreateThe0600File) {
  struct Write {
    std::optional<std::string> before;  // nothing: no file yet
    std::string data;
    bool addMode;
    std::string after;
  };
  const std::vector<Write> writes = {
      {std::nullopt, "{\"a\":1}", false, "{\"a\":1}"},
      {std::nullopt, "tail", true, "tail"},
      {std::nullopt, "", false, ""},
      {"a much longer old text", "short", false, "short"},
      {"old", "", false, ""},
      {"old", "", true, "old"},
      {"old", "+new", true, "old+new"},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(w.before.value_or("(missing)") + " <- " + w.data);
    std::filesystem::remove(file_);
    if (w.before) writeWholeFile(file_, *w.before);
    fileWriteWithLock(file_, toBytes(w.data), w.addMode);
    EXPECT_EQ(readWholeFile(file_), w.after);
    if (!w.before) EXPECT_EQ(testing::permissionBits(file_), 0600);
    EXPECT_FALSE(lockedElsewhere(file_));
  }
}

TEST_F(LockedFileTest, WriteOpenFailures) {
  std::filesystem::create_directory(dir_ / "folder");
  writeWholeFile(dir_ / "plain", "x");
  for (const auto& path : {dir_ / "missing" / "f", dir_ / "folder", dir_ / "plain" / "f"}) {
    SCOPED_TRACE(path);
    try {
      fileWriteWithLock(path, toBytes("data"), false);
      ADD_FAILURE() << "no error";
    } catch (const FileWriteWithLockError& e) {
      EXPECT_EQ(e.kind, WriteCase::fileDescriptorOpenError);
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "folder"));
  EXPECT_EQ(readWholeFile(dir_ / "plain"), "x");
}

// A directory or a FIFO opens read-only without blocking, and is refused
// because it is not a regular file.
TEST_F(LockedFileTest, ReadingAnythingButARegularFileFailsAtTheOpen) {
  const auto folder = dir_ / "folder";
  const auto fifo = dir_ / "fifo";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& path : {folder, fifo}) {
    SCOPED_TRACE(path);
    try {
      fileReadWithLock(path);
      ADD_FAILURE() << "no error";
    } catch (const FileReadWithLockError& e) {
      EXPECT_EQ(e.kind, ReadCase::fileDescriptorOpenError);
    }
    EXPECT_FALSE(lockedElsewhere(path));
  }
  try {
    fileWriteWithLock(fifo, toBytes("x"), false);
    ADD_FAILURE() << "no error";
  } catch (const FileWriteWithLockError& e) {
    EXPECT_EQ(e.kind, WriteCase::fileDescriptorOpenError);
  }
}

TEST_F(LockedFileTest, ReadersShareTheLock) {
  writeWholeFile(file_, "shared");
  int fd = open(file_.c_str(), O_RDONLY);
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  // In a child, so that an exclusive lock taken by mistake ends in SIGALRM
  // instead of a hung test.
  pid_t child = forkChild([&] { return toString(fileReadWithLock(file_)) == "shared" ? 0 : 2; },
                          /*timeoutSeconds=*/20);
  EXPECT_EQ(waitForChild(child), 0);
  close(fd);
}

TEST_F(LockedFileTest, AReadWaitsForAnExclusiveLockAndSeesTheWholeNewText) {
  writeWholeFile(file_, "old");
  auto held = FdFlockManager::openWithFlock(file_);
  FdFlockManager::writeFd(held.fd, toBytes("first half, "), false);
  Pipe aboutToRead, done;
  pid_t child = forkChild([&] {
    aboutToRead.send('r');
    bool whole = toString(fileReadWithLock(file_)) == "first half, second half";
    done.send('d');
    return whole ? 0 : 2;
  });
  ASSERT_EQ(aboutToRead.receive(), 'r');
  EXPECT_FALSE(done.readableWithin(200)) << "the read did not wait for the lock";
  FdFlockManager::writeFd(held.fd, toBytes("second half"), true);
  held.unLockAndclose();
  EXPECT_EQ(waitForChild(child), 0);
}

// One process rewrites the file with large texts of one repeated letter
// each; the other reads in a loop. Every read must be one whole text.
TEST_F(LockedFileTest, AReaderNeverSeesAHalfWrittenFile) {
  constexpr size_t kSize = 1 << 20;
  constexpr int kRewrites = 60;
  fileWriteWithLock(file_, Bytes(kSize, 'a'), false);
  pid_t writer = forkChild([&] {
    for (int i = 1; i <= kRewrites; ++i) {
      fileWriteWithLock(file_, Bytes(kSize, static_cast<uint8_t>('a' + i % 26)), false);
    }
    return 0;
  });
  int reads = 0;
  int torn = 0;
  int status = -1;
  while (true) {
    bool writerDone = waitpid(writer, &status, WNOHANG) == writer;
    Bytes seen = fileReadWithLock(file_);
    ++reads;
    bool whole = seen.size() == kSize &&
                 std::all_of(seen.begin(), seen.end(), [&](uint8_t c) { return c == seen[0]; });
    if (!whole) ++torn;
    if (writerDone) break;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(toString(fileReadWithLock(file_)), std::string(kSize, 'a' + kRewrites % 26));
}

}  // namespace
}  // namespace tovrin
