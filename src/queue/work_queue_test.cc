#include "queue/work_queue.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fileio/locked_file.h"
#include "platform/fake_desktop.h"
#include "queue/queue_salvage.h"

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

  // Another run of the tool, as far as the queue file can tell: its own
  // open file descriptions, so its liveness lock is separate from ours.
  std::unique_ptr<WorkQueue> run() {
    return std::make_unique<WorkQueue>(queueFile_, jsonEncoder_, log_, notifier_, desktop_.clock());
  }
  QueueData stored() const { return queueDataDecode(readText(queueFile_)); }
  void store(const QueueData& data) { writeText(queueFile_, queueDataEncode(data, jsonEncoder_)); }
  std::string logText() const { return readText(dir_ / "t.log"); }
  static std::vector<Url> join(std::vector<Url> a, const std::vector<Url>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  fs::path dir_ = makeDir();
  fs::path queueFile_ = dir_ / "t_que.txt";
  FakeDesktop desktop_;
  Notifier& notifier_ = desktop_.notifications;
  JsonEncoder jsonEncoder_;
  DateFormatter dateFormatter_{"yyyy-MM-dd HH:mm:ss ZZZZ"};
  ActivityLog log_{dir_ / "t.log", ",", 4000, dateFormatter_, desktop_};
  std::vector<Url> own_{url("https://host/a/img001.jpg"), url("https://host/b/p_12.png")};
  std::vector<Url> waiting_{url("https://host/c/x9.gif")};
};

TEST_F(WorkQueueTest, FirstRunCreatesTheFileAndBecomesTheWorker) {
  auto worker = run();
  ASSERT_TRUE(worker->queueInit(own_));
  struct stat st;
  ASSERT_EQ(stat(queueFile_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600 & ~[] { mode_t m = umask(0); umask(m); return m; }());
  QueueData data = stored();
  EXPECT_EQ(data.worker, QueueData::Worker::acquired);
  EXPECT_EQ(data.webImgUrls, own_);  // they wait in the file until started
  EXPECT_EQ(data.workerIdentity, currentProcessIdentity());
  EXPECT_FALSE(data.inProgress);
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
    ASSERT_TRUE(run()->queueInit(own_));
    EXPECT_EQ(stored().worker, QueueData::Worker::acquired);
    EXPECT_EQ(stored().webImgUrls, own_);
  }
}

TEST_F(WorkQueueTest, RunStartedWhileAWorkerRunsHandsItsUrlsOver) {
  auto worker = run();
  ASSERT_TRUE(worker->queueInit(own_));
  ASSERT_EQ(worker->queueNext().url, own_[0]);
  EXPECT_FALSE(run()->queueInit(waiting_));
  QueueData data = stored();
  EXPECT_EQ(data.worker, QueueData::Worker::acquired);
  EXPECT_EQ(data.webImgUrls, join({own_[1]}, waiting_));
  EXPECT_EQ(data.workerIdentity, currentProcessIdentity());  // the worker's, kept
  EXPECT_EQ(data.inProgress, own_[0]);
}

TEST_F(WorkQueueTest, WorkerWhoseLockIsFreeIsTakenOverWhateverItsRecordSays) {
  const std::vector<std::pair<std::string, QueueData>> records = {
      {"no identity", {QueueData::Worker::acquired, waiting_, std::nullopt}},
      {"ended process", {QueueData::Worker::acquired, waiting_, deadProcess()}},
      {"this very process", {QueueData::Worker::acquired, waiting_, currentProcessIdentity()}},
  };
  for (const auto& [name, record] : records) {
    SCOPED_TRACE(name);
    store(record);
    auto next = run();
    ASSERT_TRUE(next->queueInit(own_));
    EXPECT_EQ(stored().webImgUrls, join(own_, waiting_));
    EXPECT_EQ(next->queueNext().url, own_[0]);
  }
  EXPECT_NE(logText().find(",状況,作業中の実行が終了していたため作業を引き継いだ。：プロセスID 不明"),
            std::string::npos);
}

TEST_F(WorkQueueTest, TakeOverStartsWithTheUrlInProgressThenTheOthers) {
  auto first = run();
  ASSERT_TRUE(first->queueInit(own_));
  ASSERT_EQ(first->queueNext().url, own_[0]);
  EXPECT_FALSE(run()->queueInit(waiting_));
  first.reset();  // the worker ends without a word, as when killed

  auto second = run();
  std::vector<Url> mine = {url("https://host/d/z5.jpg")};
  ASSERT_TRUE(second->queueInit(mine));
  QueueData data = stored();
  EXPECT_EQ(data.inProgress, own_[0]);
  EXPECT_EQ(data.inProgressAttempt, 2);
  std::vector<Url> handedOut;
  while (auto next = second->queueNext().url) handedOut.push_back(*next);
  EXPECT_EQ(handedOut, join(join({own_[0]}, mine), join({own_[1]}, waiting_)));
  EXPECT_EQ(stored().worker, QueueData::Worker::not_acquired);
  EXPECT_TRUE(stored().webImgUrls.empty());
}

TEST_F(WorkQueueTest, UrlInProgressWhenTwoWorkersInARowDiedIsDropped) {
  auto first = run();
  ASSERT_TRUE(first->queueInit(own_));
  ASSERT_EQ(first->queueNext().url, own_[0]);
  first.reset();
  auto second = run();
  ASSERT_TRUE(second->queueInit(waiting_));
  ASSERT_EQ(second->queueNext().url, own_[0]);  // started a second time
  second.reset();

  auto third = run();
  ASSERT_TRUE(third->queueInit(waiting_));
  EXPECT_EQ(third->queueNext().url, waiting_[0]);
  EXPECT_NE(logText().find(",想定外,作業中の実行が二度続けて終了したURLのため破棄した。：" +
                           own_[0].text()),
            std::string::npos);
}

TEST_F(WorkQueueTest, NextHandsOutOneUrlAtATimeAndReleasesTheRoleAtTheEnd) {
  auto worker = run();
  ASSERT_TRUE(worker->queueInit(own_));
  EXPECT_EQ(worker->queueNext().url, own_[0]);
  EXPECT_EQ(stored().webImgUrls, std::vector<Url>{own_[1]});
  EXPECT_FALSE(run()->queueInit(waiting_));
  EXPECT_EQ(worker->queueNext().url, own_[1]);
  EXPECT_EQ(worker->queueNext().url, waiting_[0]);
  QueueData data = stored();
  EXPECT_EQ(data.worker, QueueData::Worker::acquired);
  EXPECT_EQ(data.inProgress, waiting_[0]);
  EXPECT_TRUE(data.webImgUrls.empty());
  EXPECT_FALSE(worker->queueNext().url);
  EXPECT_EQ(readText(queueFile_), queueDataEncode(QueueData{}, jsonEncoder_));
  EXPECT_TRUE(desktop_.notifications.messages.empty());
  // The worker's process still runs, but the next run becomes the worker.
  EXPECT_TRUE(run()->queueInit(own_));
}

// The worker goes on with its own copy of the list, reports every update
// it cannot make, and leaves the damaged text for the next run to salvage.
TEST_F(WorkQueueTest, NextOnAnUndecodableFileGoesOnWithTheWorkersCopy) {
  auto worker = run();
  ASSERT_TRUE(worker->queueInit(own_));
  const std::string damaged = R"({"worker": {"acquired": {}}})";
  writeText(queueFile_, damaged);
  EXPECT_EQ(worker->queueNext().url, own_[0]);
  EXPECT_EQ(worker->queueNext().url, own_[1]);
  EXPECT_FALSE(worker->queueNext().url);
  ASSERT_EQ(desktop_.notifications.messages.size(), 3u);
  for (const std::string& message : desktop_.notifications.messages) {
    EXPECT_EQ(message.rfind("待機物ファイルを更新中にエラーを生じた。\n", 0), 0u);
  }
  EXPECT_NE(logText().find(",想定外,待機物ファイルを更新中にエラーを生じた。："),
            std::string::npos);
  EXPECT_EQ(readText(queueFile_), damaged);
  EXPECT_TRUE(run()->queueInit(waiting_));  // the role was given up
}

// Once another run has salvaged the damaged file, the worker reads it again,
// and what only its own copy held still waits.
TEST_F(WorkQueueTest, AfterTheFileIsReadableAgainTheCopysUrlsStillWait) {
  auto worker = run();
  ASSERT_TRUE(worker->queueInit(join(own_, waiting_)));
  writeText(queueFile_, "damaged");
  EXPECT_EQ(worker->queueNext().url, own_[0]);
  EXPECT_FALSE(run()->queueInit({url("https://host/d/z5.jpg")}));  // salvages, hands over
  std::vector<Url> handedOut;
  while (auto next = worker->queueNext().url) handedOut.push_back(*next);
  EXPECT_EQ(handedOut, join({url("https://host/d/z5.jpg")}, {own_[1], waiting_[0]}));
}

// A file that does not decode at the start is kept aside under a name of
// its own, and every whole URL in its text waits again, once, in order.
TEST_F(WorkQueueTest, AnUndecodableFileAtTheStartIsKeptAsideAndItsUrlsSalvaged) {
  const std::string damaged =
      "{\n  \"webImgUrls\" : [\n    \"https:\\/\\/host\\/c\\/x9.gif\",\n"
      "    \"https://host/e/q1.png\",\n    \"https://host/c/x9.gif\",\n"
      "    \"https://host/e/cut";
  writeText(queueFile_, damaged);
  ASSERT_TRUE(run()->queueInit(own_));
  EXPECT_EQ(stored().webImgUrls,
            join(own_, {url("https://host/c/x9.gif"), url("https://host/e/q1.png")}));
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    if (entry.path().filename().string().starts_with("t_que.txt.unreadable-")) {
      kept.push_back(entry.path());
    }
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(readText(kept[0]), damaged);
  EXPECT_NE(logText().find(",想定外,待機物ファイルが読めないため別名で残した。：" +
                           kept[0].string() + "：URL 2件を待機に戻した。"),
            std::string::npos);
}

TEST_F(WorkQueueTest, SalvageTakesOnlyWholeWebUrlStrings) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {R"(["https://a/1.jpg", "http://b/2.png"])", {"https://a/1.jpg", "http://b/2.png"}},
      {R"(garbage" , "https://a/1.jpg"])", {"https://a/1.jpg"}},
      {R"("ftp://a/1.jpg" "file:///x.jpg" "https://a/sp ace.jpg")", {}},
      {R"("https://a/1.jpg", "https://a/2.j)", {"https://a/1.jpg"}},
      {R"("https:\/\/a\/1.jpg" "https://a/1.jpg" "https://a/\u0031.jpg")", {"https://a/1.jpg"}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    std::vector<std::string> found;
    for (const Url& u : queueSalvagedUrls(text)) found.push_back(u.text());
    EXPECT_EQ(found, expected);
  }
}

// Addresses passed over without a request leave the file in the same
// update as the next one taken.
TEST_F(WorkQueueTest, PassedOverUrlsLeaveInTheSameUpdateAsTheNextTaken) {
  auto worker = run();
  std::vector<Url> list = {own_[0], own_[0], own_[1], waiting_[0]};
  ASSERT_TRUE(worker->queueInit(list));
  ASSERT_EQ(worker->queueNext().url, own_[0]);
  QueueTake take = worker->queueNext([&](const Url& u) { return u == own_[0]; });
  EXPECT_EQ(take.passedOver, std::vector<Url>{own_[0]});
  EXPECT_EQ(take.url, own_[1]);
  EXPECT_EQ(stored().webImgUrls, waiting_);
  take = worker->queueNext([](const Url&) { return true; });
  EXPECT_EQ(take.passedOver, waiting_);
  EXPECT_FALSE(take.url);
  EXPECT_EQ(stored().worker, QueueData::Worker::not_acquired);
}

// A long list of addresses passed over costs one take, which is one locked
// read and write of the file, not one each.
TEST_F(WorkQueueTest, ALongListPassedOverIsOneUpdate) {
  auto worker = run();
  std::vector<Url> list(20000, own_[1]);
  list.insert(list.begin(), own_[0]);
  ASSERT_TRUE(worker->queueInit(list));
  ASSERT_EQ(worker->queueNext().url, own_[0]);
  int asked = 0;
  QueueTake take = worker->queueNext([&](const Url&) {
    ++asked;
    return true;
  });
  EXPECT_EQ(asked, 20000);
  EXPECT_EQ(take.passedOver.size(), 20000u);
  EXPECT_FALSE(take.url);
  EXPECT_EQ(readText(queueFile_), queueDataEncode(QueueData{}, jsonEncoder_));
}

// Where a series stands travels with its URL: to a worker that takes over
// after a kill, and back into the list after a stop; plain readers of the
// record see nothing of it.
TEST_F(WorkQueueTest, SeriesProgressTravelsWithItsUrl) {
  const QueuedSeries series{dir_ / "_2612161530_abcd1234", false};
  auto first = run();
  ASSERT_TRUE(first->queueInit(own_));
  ASSERT_EQ(first->queueNext().url, own_[0]);
  first->queueSeriesProgress(series);
  auto json = nlohmann::json::parse(readText(queueFile_));
  EXPECT_EQ(json["webImgUrls"].size(), 1u);
  EXPECT_EQ(json["seriesProgress"][own_[0].text()]["walkFinished"], false);
  first.reset();  // killed

  auto second = run();
  ASSERT_TRUE(second->queueInit(waiting_));
  QueueTake take = second->queueNext();
  EXPECT_EQ(take.url, own_[0]);
  EXPECT_EQ(take.series, series);
  second->queueSeriesProgress({series.folder, true});
  second->queueRelease(/*unfinished=*/true);
  QueueData data = stored();
  EXPECT_EQ(data.webImgUrls.front(), own_[0]);
  EXPECT_EQ(data.seriesProgress.at(own_[0].text()), (QueuedSeries{series.folder, true}));

  auto third = run();
  ASSERT_TRUE(third->queueInit({}));
  take = third->queueNext();
  EXPECT_EQ(take.url, own_[0]);
  EXPECT_EQ(take.series, (QueuedSeries{series.folder, true}));
  take = third->queueNext();  // the series is done: its entry goes
  EXPECT_FALSE(take.series);
  EXPECT_FALSE(stored().seriesProgress.contains(own_[0].text()));
}

// Each replacement of the record is padded to the old length before the
// cut, so it never leaves the new text followed by the old tail.
TEST_F(WorkQueueTest, AShorterRecordReplacesALongerOneWhole) {
  auto worker = run();
  std::vector<Url> many(40, own_[0]);
  ASSERT_TRUE(worker->queueInit(many));
  worker->queueNext([](const Url&) { return true; });
  EXPECT_EQ(readText(queueFile_), queueDataEncode(QueueData{}, jsonEncoder_));
}

TEST_F(WorkQueueTest, AWaitForTheLockEndsWhenTheRunIsAskedToStop) {
  std::optional<LockedFile> held = LockedFile::open(queueFile_, LockedFile::Mode::readWrite);
  WorkQueue queue(queueFile_, jsonEncoder_, log_, notifier_, desktop_.clock(), [] { return true; });
  try {
    queue.queueInit(own_);
    ADD_FAILURE() << "no error";
  } catch (const LockedFileError& e) {
    EXPECT_EQ(e.kind, LockedFileError::Case::flock_waitStopped);
  }
}

TEST_F(WorkQueueTest, InitFailsWhenTheFileCannotBeOpened) {
  WorkQueue queue(dir_ / "missing-dir" / "t_que.txt", jsonEncoder_, log_, notifier_,
                  desktop_.clock());
  EXPECT_THROW(queue.queueInit(own_), LockedFileError);
}

TEST_F(WorkQueueTest, ReleaseLeavesTheUnstartedUrlsForTheNextRun) {
  for (bool unfinished : {false, true}) {
    SCOPED_TRACE(unfinished);
    std::filesystem::remove(queueFile_);
    auto worker = run();
    ASSERT_TRUE(worker->queueInit(own_));
    ASSERT_EQ(worker->queueNext().url, own_[0]);
    EXPECT_FALSE(run()->queueInit(waiting_));
    worker->queueRelease(unfinished);
    QueueData data = stored();
    EXPECT_EQ(data.worker, QueueData::Worker::not_acquired);
    std::vector<Url> left = join({own_[1]}, waiting_);
    if (unfinished) left.insert(left.begin(), own_[0]);
    EXPECT_EQ(data.webImgUrls, left);
    std::vector<Url> mine = {url("https://host/d/z5.jpg")};
    auto next = run();
    ASSERT_TRUE(next->queueInit(mine));
    EXPECT_EQ(stored().webImgUrls, join(mine, left));
  }
}

}  // namespace
}  // namespace tovrin
