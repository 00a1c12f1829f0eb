#include "fileio/liveness_lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "fileio/locked_file.h"
#include "platform/test_support.h"

namespace tovrin {
namespace {

using testing::TempDir;
using testing::writeWholeFile;

class LivenessLockTest : public ::testing::Test {
 protected:
  void SetUp() override { writeWholeFile(file_, "{}"); }
  TempDir dir_;
  std::filesystem::path file_ = dir_ / "q.txt";
};

TEST_F(LivenessLockTest, HeldUntilReleasedOrDestroyed) {
  auto held = LivenessLock::tryTake(file_);
  ASSERT_TRUE(held);
  // Another open of the same file, as another run makes, finds it held.
  EXPECT_FALSE(LivenessLock::tryTake(file_));
  held->release();
  auto again = LivenessLock::tryTake(file_);
  ASSERT_TRUE(again);
  again.reset();
  EXPECT_TRUE(LivenessLock::tryTake(file_));
}

// The kernel drops the lock with the process, however it ends.
TEST_F(LivenessLockTest, EndsWithAKilledProcess) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    auto held = LivenessLock::tryTake(file_);
    char byte = held ? 'y' : 'n';
    [[maybe_unused]] ssize_t n = write(ready[1], &byte, 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  EXPECT_FALSE(LivenessLock::tryTake(file_));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(LivenessLock::tryTake(file_));
  close(ready[0]);
  close(ready[1]);
}

// A worker holds its liveness lock while it locks the whole file for each
// update, and a run waiting for that update's flock is not held up by it.
TEST_F(LivenessLockTest, DoesNotInteractWithTheWholeFileLock) {
  auto held = LivenessLock::tryTake(file_);
  ASSERT_TRUE(held);
  std::optional<LockedFile> file = LockedFile::open(file_, LockedFile::Mode::readWrite);
  file->replace(toBytes("{\"x\": 1}"));
  EXPECT_FALSE(LivenessLock::tryTake(file_));
  file.reset();
  EXPECT_FALSE(LivenessLock::tryTake(file_));
}

TEST_F(LivenessLockTest, AMissingFileIsAnOpenError) {
  try {
    LivenessLock::tryTake(dir_ / "missing");
    ADD_FAILURE() << "no error";
  } catch (const LivenessLockError& e) {
    EXPECT_EQ(e.kind, LivenessLockError::Case::openError);
    EXPECT_EQ(e.err, ENOENT);
  }
}

}  // namespace
}  // namespace tovrin
