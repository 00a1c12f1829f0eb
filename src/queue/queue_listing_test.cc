#include "queue/queue_listing.h"

#include <gtest/gtest.h>

#include "fileio/liveness_lock.h"
#include "platform/test_support.h"
#include "queue/work_queue.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::readWholeFile;
using testing::writeWholeFile;

Url url(const std::string& text) { return *Url::parse(text); }

class QueueListingTest : public ::testing::Test {
 protected:
  // Writes the record of `data`, dated long ago so that a rewrite shows.
  void store(const QueueData& data) {
    writeWholeFile(file_, queueDataEncode(data, JsonEncoder()));
    testing::setOldModificationTime(file_);
  }
  void expectUnchanged(const std::string& before) {
    EXPECT_EQ(readWholeFile(file_), before);
    EXPECT_EQ(testing::modificationTime(file_), testing::kOldTime);
  }

  testing::TempDir dir_;
  fs::path file_ = dir_ / "tovrin_que.txt";
  const Url a_ = url("https://h/a/img003.jpg");
  const Url b_ = url("https://h/b/img007.jpg");
};

TEST_F(QueueListingTest, NoFileListsNothingAndCreatesNone) {
  QueueListing listing = queueListing(file_);
  EXPECT_TRUE(listing.waiting.empty());
  EXPECT_FALSE(listing.worker);
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(QueueListingTest, WaitingAddressesWithoutAWorker) {
  QueueData idle;
  idle.webImgUrls = {a_, b_};
  store(idle);
  const std::string before = readWholeFile(file_);

  QueueListing listing = queueListing(file_);

  EXPECT_EQ(listing.waiting, (std::vector<Url>{a_, b_}));
  EXPECT_FALSE(listing.worker);
  expectUnchanged(before);
}

TEST_F(QueueListingTest, TheWorkerCountsOnlyWhileItsLivenessLockIsHeld) {
  QueueData working;
  working.worker = QueueData::Worker::acquired;
  working.workerIdentity = ProcessIdentity{4242, 1, "boot"};
  working.inProgress = a_;
  working.inProgressAttempt = 1;
  working.webImgUrls = {b_};
  store(working);
  const std::string before = readWholeFile(file_);

  QueueListing ended = queueListing(file_);  // nobody holds the lock: it has ended
  EXPECT_FALSE(ended.worker);
  EXPECT_EQ(ended.waiting, std::vector<Url>{b_});

  std::optional<LivenessLock> alive = LivenessLock::tryTake(file_);
  ASSERT_TRUE(alive);
  QueueListing listing = queueListing(file_);
  ASSERT_TRUE(listing.worker);
  EXPECT_EQ(listing.worker->pid, 4242);
  EXPECT_EQ(listing.worker->inProgress, a_);
  EXPECT_EQ(listing.waiting, std::vector<Url>{b_});
  expectUnchanged(before);
}

TEST_F(QueueListingTest, CountsTheAddressesWaitingAndChangesNothing) {
  EXPECT_EQ(queueWaitingQty(file_), 0u);
  EXPECT_FALSE(fs::exists(file_));
  QueueData working;
  working.worker = QueueData::Worker::acquired;
  working.inProgress = a_;
  working.webImgUrls = {b_, a_};
  store(working);
  const std::string before = readWholeFile(file_);
  EXPECT_EQ(queueWaitingQty(file_), 2u);
  expectUnchanged(before);
  writeWholeFile(file_, "");
  EXPECT_EQ(queueWaitingQty(file_), 0u);
  writeWholeFile(file_, "not a record");
  EXPECT_THROW(queueWaitingQty(file_), QueueDecodeError);
}

TEST_F(QueueListingTest, ARecordThatIsNoneIsAnError) {
  writeWholeFile(file_, "not a record");
  EXPECT_THROW(queueListing(file_), QueueDecodeError);
  EXPECT_EQ(readWholeFile(file_), "not a record");
}

}  // namespace
}  // namespace tovrin
