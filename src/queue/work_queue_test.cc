#include "queue/work_queue.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fileio/fd_flock_manager.h"
#include "platform/recording_notifier.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

Url url(const std::string& text) { return *Url::parse(text); }

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// The identity of a process that has already ended.
ProcessIdentity deadProcess() {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    close(fds[1]);
    char go;
    [[maybe_unused]] ssize_t n = read(fds[0], &go, 1);
    _exit(0);
  }
  auto identity = runningProcessIdentity(child);
  close(fds[1]);  // the child reads EOF and ends
  waitpid(child, nullptr, 0);
  close(fds[0]);
  return *identity;
}

class WorkQueueTest : public ::testing::Test {
 protected:
  static fs::path makeDir() {
    char pattern[] = "/tmp/tovrin-queue-XXXXXX";
    return mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  QueueData stored() const { return queueDataDecode(readText(queueFile_)); }
  void store(const QueueData& data) { writeText(queueFile_, queueDataEncode(data, jsonEncoder_)); }

  fs::path dir_ = makeDir();
  fs::path queueFile_ = dir_ / "t_que.txt";
  RecordingNotifier notifier_;
  JsonEncoder jsonEncoder_;
  DateFormatter dateFormatter_{"yyyy-MM-dd HH:mm:ss ZZZZ"};
  ActivityLog log_{dir_ / "t.log", ",", 4000, dateFormatter_, notifier_};
  WorkQueue queue_{queueFile_, jsonEncoder_, log_, notifier_};
  std::vector<Url> own_{url("https://host/a/img001.jpg"), url("https://host/b/p_12.png")};
  std::vector<Url> waiting_{url("https://host/c/x9.gif")};
};

TEST_F(WorkQueueTest, FirstRunCreatesTheFileAndBecomesTheWorker) {
  auto workList = queue_.queueInit(own_);
  ASSERT_TRUE(workList);
  EXPECT_EQ(*workList, own_);
  struct stat st;
  ASSERT_EQ(stat(queueFile_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600 & ~[] { mode_t m = umask(0); umask(m); return m; }());
  QueueData data = stored();
  EXPECT_EQ(data.worker, QueueData::Worker::acquired);
  EXPECT_TRUE(data.webImgUrls.empty());
  EXPECT_EQ(data.workerIdentity, currentProcessIdentity());
}

TEST_F(WorkQueueTest, UnreadableRecordsMakeTheRunTheWorker) {
  const std::vector<std::string> records = {
      "",
      "not json",
      "[]",
      R"({"worker": {"acquired": {}}})",
      R"({"webImgUrls": [], "worker": {"acquired": {}, "not_acquired": {}}})",
      R"({"webImgUrls": [], "worker": {}})",
      R"({"webImgUrls": [1], "worker": {"acquired": {}}})",
      R"({"webImgUrls": [], "worker": {"acquired": 1}})",
  };
  for (const std::string& record : records) {
    SCOPED_TRACE(record);
    writeText(queueFile_, record);
    auto workList = queue_.queueInit(own_);
    ASSERT_TRUE(workList);
    EXPECT_EQ(*workList, own_);
    EXPECT_EQ(stored().worker, QueueData::Worker::acquired);
  }
}

TEST_F(WorkQueueTest, DecodingNamesAWorkerObjectWithBothOrNeitherState) {
  for (const char* worker : {R"({"acquired": {}, "not_acquired": {}})", R"({"other": {}})"}) {
    try {
      queueDataDecode(std::string(R"({"webImgUrls": [], "worker": )") + worker + "}");
      ADD_FAILURE() << "decoded " << worker;
    } catch (const QueueDecodeError& e) {
      EXPECT_EQ(e.description(), "Invalid number of keys found, expected one.");
    }
  }
}

TEST_F(WorkQueueTest, DecodingIgnoresUnknownMembersAndTheStateContents) {
  QueueData data = queueDataDecode(
      R"({"extra": 1, "webImgUrls": ["https://host/a/1.jpg"],
          "worker": {"acquired": {"note": "hand-made"}, "other": 2}})");
  EXPECT_EQ(data.worker, QueueData::Worker::acquired);
  EXPECT_EQ(data.webImgUrls, std::vector<Url>{url("https://host/a/1.jpg")});
  EXPECT_FALSE(data.workerIdentity);
}

TEST_F(WorkQueueTest, RunStartedWhileAWorkerRunsHandsItsUrlsOver) {
  store({QueueData::Worker::acquired, waiting_, currentProcessIdentity()});
  EXPECT_FALSE(queue_.queueInit(own_));
  QueueData data = stored();
  EXPECT_EQ(data.worker, QueueData::Worker::acquired);
  std::vector<Url> expected = waiting_;
  expected.insert(expected.end(), own_.begin(), own_.end());
  EXPECT_EQ(data.webImgUrls, expected);
  EXPECT_EQ(data.workerIdentity, currentProcessIdentity());  // the worker's, kept
}

TEST_F(WorkQueueTest, WorkerWithoutIdentityIsTakenOnTrust) {
  writeText(queueFile_, R"({"webImgUrls": [], "worker": {"acquired": {}}})");
  EXPECT_FALSE(queue_.queueInit(own_));
  EXPECT_EQ(stored().webImgUrls, own_);
}

TEST_F(WorkQueueTest, DeadWorkerIsReplacedAndItsWaitingUrlsTakenOver) {
  ProcessIdentity dead = deadProcess();
  store({QueueData::Worker::acquired, waiting_, dead});
  auto workList = queue_.queueInit(own_);
  ASSERT_TRUE(workList);
  std::vector<Url> expected = own_;
  expected.insert(expected.end(), waiting_.begin(), waiting_.end());
  EXPECT_EQ(*workList, expected);
  EXPECT_EQ(stored().workerIdentity, currentProcessIdentity());
  EXPECT_NE(readText(dir_ / "t.log").find(",状況,作業中の実行が終了していたため"),
            std::string::npos);
}

TEST_F(WorkQueueTest, HandEditedNotAcquiredWithWaitingUrlsPutsOwnUrlsFirst) {
  store({QueueData::Worker::not_acquired, waiting_, std::nullopt});
  auto workList = queue_.queueInit(own_);
  ASSERT_TRUE(workList);
  std::vector<Url> expected = own_;
  expected.insert(expected.end(), waiting_.begin(), waiting_.end());
  EXPECT_EQ(*workList, expected);
  EXPECT_TRUE(stored().webImgUrls.empty());
}

TEST_F(WorkQueueTest, UpdateMergesWaitingUrlsAndKeepsTheRole) {
  ASSERT_TRUE(queue_.queueInit(own_));
  store({QueueData::Worker::acquired, waiting_, currentProcessIdentity()});
  std::vector<Url> workList = {own_[1]};
  queue_.queueUpdate(workList);
  EXPECT_EQ(workList, (std::vector<Url>{own_[1], waiting_[0]}));
  QueueData data = stored();
  EXPECT_EQ(data.worker, QueueData::Worker::acquired);
  EXPECT_TRUE(data.webImgUrls.empty());
  EXPECT_TRUE(notifier_.messages.empty());
}

TEST_F(WorkQueueTest, UpdateWithNothingLeftReleasesTheRole) {
  ASSERT_TRUE(queue_.queueInit(own_));
  std::vector<Url> workList;
  queue_.queueUpdate(workList);
  EXPECT_TRUE(workList.empty());
  EXPECT_EQ(stored().worker, QueueData::Worker::not_acquired);
  // The next run becomes the worker.
  EXPECT_TRUE(queue_.queueInit(own_));
}

TEST_F(WorkQueueTest, UpdateOnAnUndecodableFileReportsAndMergesNothing) {
  writeText(queueFile_, R"({"worker": {"acquired": {}}})");
  std::vector<Url> workList = own_;
  queue_.queueUpdate(workList);
  EXPECT_EQ(workList, own_);
  ASSERT_EQ(notifier_.messages.size(), 1u);
  EXPECT_EQ(notifier_.messages[0].rfind("待機物ファイルを更新中にエラーを生じた。\n", 0), 0u);
  EXPECT_NE(readText(dir_ / "t.log").find(",想定外,待機物ファイルを更新中にエラーを生じた。："),
            std::string::npos);
}

TEST_F(WorkQueueTest, InitFailsWhenTheFileCannotBeOpened) {
  WorkQueue queue(dir_ / "missing-dir" / "t_que.txt", jsonEncoder_, log_, notifier_);
  EXPECT_THROW(queue.queueInit(own_), FdFlockManager::MyError);
}

TEST_F(WorkQueueTest, ReleasePutsUnstartedUrlsBeforeTheWaitingOnes) {
  ASSERT_TRUE(queue_.queueInit(own_));
  store({QueueData::Worker::acquired, waiting_, currentProcessIdentity()});
  queue_.queueRelease({own_[1]});
  QueueData data = stored();
  EXPECT_EQ(data.worker, QueueData::Worker::not_acquired);
  EXPECT_EQ(data.webImgUrls, (std::vector<Url>{own_[1], waiting_[0]}));
  auto next = queue_.queueInit({own_[0]});
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, (std::vector<Url>{own_[0], own_[1], waiting_[0]}));
}

}  // namespace
}  // namespace tovrin
