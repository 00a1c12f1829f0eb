/*
 * Tests LockedFile and its two one-call helpers on real files: creation, locking between
 * descriptors and processes, whole-file reads, both kinds of write, and the errors. Tests that
 * need a second party fork a child, order the steps through pipes, and take the result from its
 * exit code. Lock state is probed by opening the path again, which conflicts with a lock held in
 * this process too. Two opens of one file in the same test would therefore block each other, so
 * the first must end before the second starts unless the wait can be stopped.
 */
#include "fileio/locked_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "fileio/file_size_limit.h"
#include "platform/test_support.h"

namespace tovrin {
namespace {

using Case = LockedFileError::Case;
using Mode = LockedFile::Mode;
using testing::forkChild;
using testing::Pipe;
using testing::readWholeFile;
using testing::TempDir;
using testing::waitForChild;
using testing::writeWholeFile;

// Whether any open file description still holds a flock on `path`.
bool lockedElsewhere(const std::filesystem::path& path) {
  // O_NONBLOCK matters for the FIFO that one test probes: a plain read-only open would wait for a
  // writer.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  // Only EWOULDBLOCK counts as locked. A lock that the probe itself obtains goes away with the
  // close.
  bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return locked;
}

class LockedFileTest : public ::testing::Test {
 protected:
  // Fixes the process-wide umask, so that the permission checks do not depend on the caller's
  // setting.
  void SetUp() override { oldMask_ = umask(022); }
  void TearDown() override { umask(oldMask_); }

  TempDir dir_;
  // Uses dir_ in its initializer and so must follow it.
  std::filesystem::path file_ = dir_ / "settings.json";

 private:
  mode_t oldMask_ = 0;
};

TEST_F(LockedFileTest, ReadingAMissingFileFailsAndCreatesNothing) {
  try {
    fileReadWithLock(file_);
    ADD_FAILURE() << "no error";
  } catch (const LockedFileError& e) {
    EXPECT_EQ(e.kind, Case::fileDescriptorOpenError);
    EXPECT_EQ(e.description(), "fileDescriptorOpenError: ENOENT (No such file or directory)");
  }
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(LockedFileTest, ReadsWholeFilesAndReleasesTheLock) {
  // The empty text takes the early return for size 0, and the long one checks a larger buffer.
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
  // The row with the longer old text shows that a replacing write also cuts the file. Empty data
  // empties the file when replacing and leaves it alone when appending.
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
    // Checked just for files that the write itself created; the mode of the others comes from
    // writeWholeFile.
    if (!w.before) EXPECT_EQ(testing::permissionBits(file_), 0600);
    EXPECT_FALSE(lockedElsewhere(file_));
  }
}

TEST_F(LockedFileTest, WriteOpenFailures) {
  std::filesystem::create_directory(dir_ / "folder");
  writeWholeFile(dir_ / "plain", "x");
  // In turn: a missing parent, a folder in place of the file, and a file in place of the parent.
  for (const auto& path : {dir_ / "missing" / "f", dir_ / "folder", dir_ / "plain" / "f"}) {
    SCOPED_TRACE(path);
    try {
      fileWriteWithLock(path, toBytes("data"), false);
      ADD_FAILURE() << "no error";
    } catch (const LockedFileError& e) {
      EXPECT_EQ(e.kind, Case::fileDescriptorOpenError);
    }
  }
  // The failed writes must have left what stands at these paths as it was.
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
    } catch (const LockedFileError& e) {
      EXPECT_EQ(e.kind, Case::fileDescriptorOpenError);
    }
    // A refused path must not stay open with a lock on it.
    EXPECT_FALSE(lockedElsewhere(path));
  }
  try {
    // In write mode the exclusive create finds the FIFO and reports EEXIST, the second open then
    // succeeds, and the regular-file check is what refuses it.
    fileWriteWithLock(fifo, toBytes("x"), false);
    ADD_FAILURE() << "no error";
  } catch (const LockedFileError& e) {
    EXPECT_EQ(e.kind, Case::fileDescriptorOpenError);
  }
}

TEST_F(LockedFileTest, ReadersShareTheLock) {
  writeWholeFile(file_, "shared");
  int fd = open(file_.c_str(), O_RDONLY);
  // Takes a shared lock directly, standing for another reader; the child's shared lock must be
  // granted beside it.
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
  std::optional<LockedFile> held = LockedFile::open(file_, Mode::readWrite);
  // The file holds half of the final text while the lock is held, so a read that did not wait
  // would return "first half, " alone.
  held->replace(toBytes("first half, "));
  Pipe aboutToRead, done;
  pid_t child = forkChild([&] {
    aboutToRead.send('r');
    bool whole = toString(fileReadWithLock(file_)) == "first half, second half";
    done.send('d');
    return whole ? 0 : 2;
  });
  ASSERT_EQ(aboutToRead.receive(), 'r');
  EXPECT_FALSE(done.readableWithin(200)) << "the read did not wait for the lock";
  held->append(toBytes("second half"));
  // Ends the lock through the destructor's explicit unlock, which works although the forked child
  // has a copy of this descriptor.
  held.reset();
  EXPECT_EQ(waitForChild(child), 0);
}

// One process rewrites the file with large texts of one repeated letter
// each; the other reads in a loop. Every read must be one whole text.
TEST_F(LockedFileTest, AReaderNeverSeesAHalfWrittenFile) {
  constexpr size_t kSize = 1 << 20;
  constexpr int kRewrites = 60;
  // Written before the fork, so that the first read finds a complete text.
  fileWriteWithLock(file_, Bytes(kSize, 'a'), false);
  pid_t writer = forkChild([&] {
    for (int i = 1; i <= kRewrites; ++i) {
      // The letter changes with each rewrite: i = 1 writes 'b', i = 26 is back at 'a'. A mix of
      // two neighbouring texts thus has two different letters.
      fileWriteWithLock(file_, Bytes(kSize, static_cast<uint8_t>('a' + i % 26)), false);
    }
    return 0;
  });
  int reads = 0;
  int torn = 0;
  int status = -1;
  while (true) {
    // Asked before the read, not after it, so that the last pass reads once more when the writer
    // has finished. WNOHANG returns 0 while the writer still runs.
    bool writerDone = waitpid(writer, &status, WNOHANG) == writer;
    Bytes seen = fileReadWithLock(file_);
    ++reads;
    // A cut text fails the size test, a mixed one the comparison with its first letter.
    bool whole = seen.size() == kSize &&
                 std::all_of(seen.begin(), seen.end(), [&](uint8_t c) { return c == seen[0]; });
    if (!whole) ++torn;
    if (writerDone) break;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  // 60 % 26 is 8, so the last text consists of 'i'.
  EXPECT_EQ(toString(fileReadWithLock(file_)), std::string(kSize, 'a' + kRewrites % 26));
}

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST_F(LockedFileTest, CreatesThe0600FileOnceThenOpensTheExistingOne) {
  {
    LockedFile first = LockedFile::open(file_, Mode::readWrite);
    EXPECT_TRUE(first.created());
    EXPECT_EQ(testing::permissionBits(file_), 0600);
    EXPECT_TRUE(first.read().empty());
  }
  // The block above has ended the first lock; otherwise this open would wait for it without end,
  // though both are in one process.
  EXPECT_FALSE(LockedFile::open(file_, Mode::readWrite).created());
}

TEST_F(LockedFileTest, HoldsTheLockUntilItEndsThenClosesTheDescriptor) {
  std::optional<LockedFile> opened = LockedFile::open(file_, Mode::readWrite);
  // Kept as a plain number, to check after the move that the descriptor is still the same open
  // one.
  const int fd = opened->fd();
  EXPECT_TRUE(lockedElsewhere(file_));
  LockedFile moved = std::move(*opened);
  opened.reset();  // the moved-from object releases nothing
  EXPECT_TRUE(lockedElsewhere(file_));
  EXPECT_TRUE(isOpen(fd));
  // The new file is opened and locked before the assignment, which then unlocks and closes the
  // descriptor of file_.
  moved = LockedFile::open(dir_ / "other", Mode::readWrite);  // the old one goes
  EXPECT_FALSE(lockedElsewhere(file_));
}

TEST_F(LockedFileTest, ReadsBackWhatWasWrittenOnTheLockedDescriptor) {
  std::string big(300000, 'x');
  big[12345] = 'y';
  writeWholeFile(file_, big);
  LockedFile opened = LockedFile::open(file_, Mode::readWrite);
  EXPECT_EQ(toString(opened.read()), big);
  // Reading twice starts from the beginning again.
  EXPECT_EQ(toString(opened.read()), big);
  // Goes through the padded path: the 5 new bytes stand in for 300000, so the reads below would
  // show any padding that was not cut off.
  opened.replace(toBytes("short"), ' ');
  opened.sync();
  EXPECT_EQ(toString(opened.read()), "short");
  opened.append(toBytes("+tail"));
  // Reads by path while the lock is still held: flock is advisory and does not stop a reader that
  // does not ask for it.
  EXPECT_EQ(readWholeFile(file_), "short+tail");
}

TEST_F(LockedFileTest, OpenFailuresCarryTheErrnoOfTheFailingOpen) {
  std::filesystem::create_directory(dir_ / "folder");
  writeWholeFile(dir_ / "plain", "x");
  struct Failure {
    std::filesystem::path path;
    int err;
    std::string description;
  };
  // Each errno comes from the open that ended the attempt. For the folder that is the second one,
  // so EISDIR is expected.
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
      LockedFile::open(f.path, Mode::readWrite);
      ADD_FAILURE() << "no error";
    } catch (const LockedFileError& e) {
      EXPECT_EQ(e.kind, Case::fileDescriptorOpenError);
      EXPECT_EQ(e.err, f.err);
      EXPECT_EQ(e.description(), f.description);
    }
  }
  // Opening for writing creates a missing file but not its missing folder.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

TEST_F(LockedFileTest, WritesOnAFullDiskFailAndLeaveTheOldContents) {
  writeWholeFile(file_, "old\n");
  LockedFile opened = LockedFile::open(file_, Mode::readWrite);
  // Both modes use the same locked descriptor, so the append also shows that it is still usable
  // after the failed replace.
  for (bool addMode : {false, true}) {
    SCOPED_TRACE(addMode);
    try {
      // Declared inside the try, so the old limit is back before the handler runs. Of the append's
      // 100 bytes, 6 would fit after the 4 old ones; they must not remain.
      testing::FileSizeLimit fullDisk(10);
      const Bytes data(100, 'n');
      addMode ? opened.append(data) : opened.replace(data);
      ADD_FAILURE() << "no error";
    } catch (const LockedFileError& e) {
      // Which step meets the limit depends on whether space can be reserved on this file system;
      // the errno is the same in both.
      EXPECT_TRUE(e.kind == Case::fd_write_fallocateError ||
                  e.kind == Case::fd_write_writeFuncError);
      EXPECT_EQ(e.err, EFBIG);
    }
    EXPECT_EQ(readWholeFile(file_), "old\n");
  }
}

// sysfs reports a page-sized file of which only the text can be read.
TEST_F(LockedFileTest, AFileShorterThanItsSizeFailsWithBothCounts) {
  const char* path = "/sys/kernel/mm/transparent_hugepage/enabled";
  if (access(path, R_OK) != 0) GTEST_SKIP() << "no " << path;
  try {
    Bytes all = fileReadWithLock(path);
    GTEST_SKIP() << "size matches contents here (" << all.size() << " bytes)";
  } catch (const LockedFileError& e) {
    // LockedFile may refuse this path at the open, which says nothing about short reads.
    if (e.kind == Case::fileDescriptorOpenError) GTEST_SKIP() << "not a regular file here";
    EXPECT_EQ(e.kind, Case::fd_read_byteNotGood);
    // The text differs between systems, so the count is only bounded from both sides.
    EXPECT_GT(e.actual, 0);
    EXPECT_LT(e.actual, e.expected);
    EXPECT_EQ(e.description(), "fd_read_byteNotGood: expected " + std::to_string(e.expected) +
                                   " bytes, got " + std::to_string(e.actual));
  }
}

// The child announces that it is about to open; the parent then writes "A",
// looks for a sign that the child got in (there must be none), writes "B"
// and releases. A child that did not wait would see "" or "A".
TEST_F(LockedFileTest, ASecondWriterWaitsForTheRelease) {
  std::optional<LockedFile> held = LockedFile::open(file_, Mode::readWrite);
  Pipe aboutToOpen, acquired;
  pid_t child = forkChild([&] {
    aboutToOpen.send('o');
    LockedFile opened = LockedFile::open(file_, Mode::readWrite);
    acquired.send('a');
    // The parent's open created the file, so the child must not report that it did. The exit codes
    // 2 and 3 keep the two failures apart.
    if (opened.created()) return 2;
    return toString(opened.read()) == "AB" ? 0 : 3;
  });
  ASSERT_EQ(aboutToOpen.receive(), 'o');
  held->append(toBytes("A"));
  EXPECT_FALSE(acquired.readableWithin(200)) << "the child got the lock while it was held";
  held->append(toBytes("B"));
  // The child, blocked in its own open, can go on only from here, when both letters are in the
  // file.
  held.reset();
  EXPECT_EQ(waitForChild(child), 0);
}

// A wait that may be stopped gives up as soon as its condition says so,
// and leaves nothing open.
TEST_F(LockedFileTest, AStoppableWaitEndsWhenAskedAndOtherwiseGetsTheLock) {
  std::optional<LockedFile> held = LockedFile::open(file_, Mode::readWrite);
  int asked = 0;
  try {
    // The lock is held, so the first try fails and the condition is asked: twice it says no, each
    // time followed by a wait that a timer tick ends, and the third answer stops it.
    LockedFile::open(file_, Mode::readWrite, [&] { return ++asked == 3; });
    ADD_FAILURE() << "no error";
  } catch (const LockedFileError& e) {
    EXPECT_EQ(e.kind, Case::flock_waitStopped);
    EXPECT_EQ(e.description(), "flock_waitStopped");
  }
  EXPECT_EQ(asked, 3);
  held.reset();
  // With `held` gone, a lock still found here would belong to a descriptor left open by the
  // stopped wait.
  EXPECT_FALSE(lockedElsewhere(file_));
  // The lock is free and taken at the first try, so a condition that would stop at once is not
  // even asked.
  LockedFile free = LockedFile::open(file_, Mode::readWrite, [] { return true; });
  EXPECT_FALSE(free.created());
}

}  // namespace
}  // namespace tovrin
