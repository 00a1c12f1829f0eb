/*
 * Runs FdFlockManager against real files, pipes and devices, checking what it creates, how long it
 * holds its flock, what its reads and writes produce, and which case and errno its errors carry.
 * Each test works in the fixture's own temporary directory under a fixed umask. The object that
 * openWithFlock returns is released by an explicit unLockAndclose, so a test that opens must also
 * make that call. Lock state is probed through a second open of the same path, and waiting is
 * tested with a forked process.
 */
#include "fileio/fd_flock_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/test_support.h"

namespace tovrin {
namespace {

using Case = FdFlockManager::MyError::Case;
using testing::forkChild;
using testing::Pipe;
using testing::readWholeFile;
using testing::TempDir;
using testing::waitForChild;
using testing::writeWholeFile;

// Whether some other open file description holds a flock on `path`.
bool lockedElsewhere(const std::filesystem::path& path) {
  // A flock belongs to the open file description, so this separate open conflicts even with a lock
  // held by the same process. A path that cannot be opened counts as not locked.
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  // LOCK_NB turns a conflict into EWOULDBLOCK instead of a wait. If the probe does get the lock,
  // the close below gives it back.
  bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return locked;
}

// F_GETFD fails on a closed number. Numbers are reused, so the answer tells about the old
// descriptor only while no later open has kept the same number.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

class FdFlockManagerTest : public ::testing::Test {
 protected:
  // The umask is process-wide and would otherwise come from whoever runs the tests; TearDown puts
  // it back for the next test.
  void SetUp() override { oldMask_ = umask(022); }
  void TearDown() override { umask(oldMask_); }

  TempDir dir_;
  // Initialized from dir_, so it has to stay declared after it.
  std::filesystem::path file_ = dir_ / "shared.txt";

 private:
  mode_t oldMask_ = 0;
};

TEST_F(FdFlockManagerTest, CreatesThe0600FileOnceThenOpensTheExistingOne) {
  auto first = FdFlockManager::openWithFlock(file_);
  EXPECT_TRUE(first.fileCreated);
  // A umask of 022 takes nothing from 0600, so this sees exactly the mode given at creation.
  EXPECT_EQ(testing::permissionBits(file_), 0600);
  EXPECT_TRUE(FdFlockManager::readFd(first.fd).empty());
  first.unLockAndclose();

  auto second = FdFlockManager::openWithFlock(file_);
  EXPECT_FALSE(second.fileCreated);
  second.unLockAndclose();
}

TEST_F(FdFlockManagerTest, HoldsTheLockUntilReleasedThenClosesTheDescriptor) {
  auto opened = FdFlockManager::openWithFlock(file_);
  EXPECT_TRUE(lockedElsewhere(file_));
  opened.unLockAndclose();
  EXPECT_FALSE(lockedElsewhere(file_));
  // The probe above may have been given the same number, but it has closed it again by now.
  EXPECT_FALSE(isOpen(opened.fd));
}

TEST_F(FdFlockManagerTest, ReadsBackWhatWasWritten) {
  std::string big(300000, 'x');
  // One odd byte in a uniform text makes a shifted or repeated chunk show up in the comparison.
  big[12345] = 'y';
  writeWholeFile(file_, big);
  auto opened = FdFlockManager::openWithFlock(file_);
  EXPECT_EQ(toString(FdFlockManager::readFd(opened.fd)), big);
  // Reading twice starts from the beginning again.
  EXPECT_EQ(toString(FdFlockManager::readFd(opened.fd)), big);
  opened.unLockAndclose();
}

TEST_F(FdFlockManagerTest, WritesReplaceOrAppend) {
  struct Write {
    std::optional<std::string> before;  // nothing: no file yet
    std::string data;
    bool addMode;
    std::string after;
  };
  // Empty data empties the file when replacing but changes nothing when appending. The "xy" row
  // needs the old tail cut: overwriting 12 bytes from the start without a cut would leave "xyd
  // contents".
  const std::vector<Write> writes = {
      {std::nullopt, "new", false, "new"},
      {std::nullopt, "new", true, "new"},
      {"", "", false, ""},
      {"old contents", "", false, ""},
      {"old contents", "", true, "old contents"},
      {"old contents", "xy", false, "xy"},
      {"old", " and new", true, "old and new"},
      {"ab\ncd\n", "ef\n", true, "ab\ncd\nef\n"},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(w.before.value_or("(missing)") + " <- " + w.data);
    // Clears the previous row's file, so that a row without `before` really starts with none;
    // removing a missing file is no error.
    std::filesystem::remove(file_);
    if (w.before) writeWholeFile(file_, *w.before);
    auto opened = FdFlockManager::openWithFlock(file_);
    FdFlockManager::writeFd(opened.fd, toBytes(w.data), w.addMode);
    // Read first through the descriptor just written, which works only if readFd goes back to the
    // start, then by path after the release.
    EXPECT_EQ(toString(FdFlockManager::readFd(opened.fd)), w.after);
    opened.unLockAndclose();
    EXPECT_EQ(readWholeFile(file_), w.after);
  }
}

TEST_F(FdFlockManagerTest, OpenFailuresCarryTheErrnoOfTheFailingOpen) {
  std::filesystem::create_directory(dir_ / "folder");
  writeWholeFile(dir_ / "plain", "x");
  struct Failure {
    std::filesystem::path path;
    int err;
    std::string description;
  };
  const std::vector<Failure> failures = {
      {dir_ / "missing" / "a.log", ENOENT,
       "fileDescriptorOpenError: ENOENT (No such file or directory)"},
      // The exclusive create reports EEXIST; the plain open then fails.
      {dir_ / "folder", EISDIR, "fileDescriptorOpenError: EISDIR (Is a directory)"},
      {dir_ / "plain" / "a.log", ENOTDIR, "fileDescriptorOpenError: ENOTDIR (Not a directory)"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.path);
    try {
      FdFlockManager::openWithFlock(f.path);
      ADD_FAILURE() << "no error";
    } catch (const FdFlockManager::MyError& e) {
      EXPECT_EQ(e.kind, Case::fileDescriptorOpenError);
      EXPECT_EQ(e.err, f.err);
      EXPECT_EQ(e.description(), f.description);
    }
  }
  // The failed open must not have made the missing parent folder.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

// Descriptors of the wrong kind make each positioning, truncation or
// transfer call fail in turn.
TEST_F(FdFlockManagerTest, ReadAndWriteFailuresCarryTheirCaseAndErrno) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int readOnly = open("/dev/null", O_RDONLY);
  // /dev/full accepts the open and fails writes with ENOSPC, so the steps before the write have to
  // let a device pass.
  int devFull = open("/dev/full", O_RDWR);
  ASSERT_GE(readOnly, 0);
  ASSERT_GE(devFull, 0);

  struct Failure {
    std::string name;
    std::function<void()> call;
    Case kind;
    int err;
  };
  const Bytes data = toBytes("data");
  // A pipe cannot seek, which gives ESPIPE in the first step; a read-only descriptor can, so it
  // gets as far as the space step. The lambdas refer to the local descriptors, which must stay
  // open until the loop has ended.
  const std::vector<Failure> failures = {
      {"read a closed descriptor", [] { FdFlockManager::readFd(-1); }, Case::fd_read_lseekError,
       EBADF},
      {"read a pipe", [&] { FdFlockManager::readFd(pipeFds[0]); }, Case::fd_read_lseekError,
       ESPIPE},
      {"append to a pipe", [&] { FdFlockManager::writeFd(pipeFds[1], data, true); },
       Case::fd_write_lseekError, ESPIPE},
      {"replace on a read-only descriptor", [&] { FdFlockManager::writeFd(readOnly, data, false); },
       Case::fd_write_fallocateError, EBADF},
      {"append on a read-only descriptor", [&] { FdFlockManager::writeFd(readOnly, data, true); },
       Case::fd_write_fallocateError, EBADF},
      {"append to a full device", [&] { FdFlockManager::writeFd(devFull, data, true); },
       Case::fd_write_writeFuncError, ENOSPC},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    try {
      f.call();
      ADD_FAILURE() << "no error";
    } catch (const FdFlockManager::MyError& e) {
      EXPECT_EQ(e.kind, f.kind);
      EXPECT_EQ(e.err, f.err);
    }
  }
  for (int fd : {pipeFds[0], pipeFds[1], readOnly, devFull}) close(fd);
}

TEST_F(FdFlockManagerTest, ReadOfADirectoryFailsInTheReadCall) {
  // A directory can be opened for reading and has a size, but read() on it gives EISDIR.
  int fd = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  struct stat info {};
  fstat(fd, &info);
  if (info.st_size == 0) {
    close(fd);
    GTEST_SKIP() << "this file system reports directories as empty";
  }
  try {
    FdFlockManager::readFd(fd);
    ADD_FAILURE() << "no error";
  } catch (const FdFlockManager::MyError& e) {
    EXPECT_EQ(e.kind, Case::fd_read_readFuncError);
    EXPECT_EQ(e.err, EISDIR);
  }
  close(fd);
}

// sysfs reports a page-sized file of which only the text can be read.
TEST_F(FdFlockManagerTest, AFileShorterThanItsSizeFailsWithBothCounts) {
  const char* path = "/sys/kernel/mm/transparent_hugepage/enabled";
  int fd = open(path, O_RDONLY);
  if (fd < 0) GTEST_SKIP() << "no " << path;
  struct stat info {};
  fstat(fd, &info);
  try {
    Bytes all = FdFlockManager::readFd(fd);
    // GTEST_SKIP returns from the test, so the descriptor is closed before it.
    close(fd);
    GTEST_SKIP() << "size matches contents here (" << all.size() << " bytes)";
  } catch (const FdFlockManager::MyError& e) {
    close(fd);
    EXPECT_EQ(e.kind, Case::fd_read_byteNotGood);
    EXPECT_EQ(e.expected, info.st_size);
    // The length of the text depends on the running system, so the count is only bounded:
    // something was read, but less than the reported size.
    EXPECT_GT(e.actual, 0);
    EXPECT_LT(e.actual, e.expected);
    EXPECT_EQ(e.description(), "fd_read_byteNotGood: expected " + std::to_string(e.expected) +
                                   " bytes, got " + std::to_string(e.actual));
  }
}

// The child announces that it is about to open; the parent then writes "A",
// looks for a sign that the child got in (there must be none), writes "B"
// and releases. A child that did not wait would see "" or "A".
TEST_F(FdFlockManagerTest, ASecondProcessWaitsForTheRelease) {
  auto held = FdFlockManager::openWithFlock(file_);
  Pipe aboutToOpen, acquired;
  pid_t child = forkChild([&] {
    aboutToOpen.send('o');
    auto opened = FdFlockManager::openWithFlock(file_);
    acquired.send('a');
    std::string seen = toString(FdFlockManager::readFd(opened.fd));
    opened.unLockAndclose();
    // The codes 2 and 3 tell the parent which check failed. The parent's open made the file, so
    // the child must find it existing.
    if (opened.fileCreated) return 2;
    return seen == "AB" ? 0 : 3;
  });
  ASSERT_EQ(aboutToOpen.receive(), 'o');
  FdFlockManager::writeFd(held.fd, toBytes("A"), true);
  EXPECT_FALSE(acquired.readableWithin(200)) << "the child got the lock while it was held";
  FdFlockManager::writeFd(held.fd, toBytes("B"), true);
  // The fork gave the child a copy of the held descriptor. The lock therefore has to be dropped by
  // an unlock: with a close alone, the child's own copy would keep it waiting.
  held.unLockAndclose();
  EXPECT_EQ(waitForChild(child), 0);
}

}  // namespace
}  // namespace tovrin
