#include "app/driver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <map>

#include "catalogue/messages.h"
#include "fileio/locked_file.h"
#include "serial/serial_test_support.h"
#include "serial/series_url.h"

namespace tovrin {
namespace {

TEST(SummaryMessage, FollowsTheCountsThatAreNotZero) {
  struct Case {
    FailureTotals totals;
    std::string message;
  };
  const std::string heading = "全処理完了。ただし失敗があります。";
  const Case cases[] = {
      {{0, 0, 0, 0, 0}, "全てのダウンロードが完了しました。"},
      {{1, 0, 0, 0, 0}, heading + "\n重複URLを無視：1"},
      {{0, 1, 2, 0, 0}, heading + "\n数字が無いURL：1\nダウンロード失敗したファイル：2"},
      {{2, 1, 0, 3, 0}, "重複URLを無視：2\n数字が無いURL：1\nDLしたが保存失敗したファイル：3"},
      {{0, 0, 12, 0, 7}, heading + "\nダウンロード失敗したファイル：12\n形式変換できなかったファイル：7"},
      {{1, 1, 1, 1, 0}, heading},
      {{1, 1, 1, 1, 1}, heading},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summaryMessage(c.totals), c.message);
  }
}

// A queue file whose answers are given beforehand, and that records the
// driver's calls.
class FakeQueue : public DriverQueue {
 public:
  bool queueInit(const std::vector<Url>&) override {
    calls.push_back("init");
    if (initError) std::rethrow_exception(initError);
    return isWorker;
  }
  QueueTake queueNext(const std::function<bool(const Url&)>& passOver) override {
    calls.push_back("next");
    // The driver's own rule decides what is passed over, as in the file.
    QueueTake take;
    while (!takes.empty()) {
      QueueTake next = takes.front();
      takes.pop_front();
      if (!passOver(*next.url)) {
        take.url = next.url;
        take.series = next.series;
        break;
      }
      take.passedOver.push_back(*next.url);
    }
    return take;
  }
  void queueSeriesProgress(const QueuedSeries& series) override {
    calls.push_back("progress " + series.folder.filename().string());
  }
  void queueRelease(bool unfinished) override {
    calls.push_back(unfinished ? "release unfinished" : "release");
  }

  bool isWorker = true;
  std::exception_ptr initError;
  std::deque<QueueTake> takes;
  std::vector<std::string> calls;
};

Url web(const std::string& name) { return *Url::parse("https://host/b/" + name); }

QueueTake taking(const std::string& name) { return {{}, web(name), std::nullopt}; }

class Driver : public ::testing::Test {
 protected:
  // Downloads by the table `ends`: a URL not in it names no series.
  RunEnd run() {
    const DriverTools tools{ownUrls, test.config.downloadTarget.numRange_max, test.log,
                            test.desktop.notifier(), nullptr, stop.stop()};
    return runMainDriver(
        tools, queue,
        [&](const Url& url, const std::optional<QueuedSeries>& series, DriverQueue& q) {
          downloaded.push_back(url.fileName() + (series ? " resumed" : ""));
          auto found = ends.find(url.fileName());
          if (found == ends.end()) {
            throw SeriesUrlError(SeriesUrlError::Case::argUrl_numToInt_failed);
          }
          q.queueSeriesProgress({found->second.folder, false});
          if (url.fileName() == stopAfter) {
            if (stopFromDesktop) {
              stop.requestFromDesktop();
            } else {
              stop.noteSignal(SIGINT);
              stop.request();
            }
          }
          return found->second;
        });
  }

  TestSeries test;
  std::vector<Url> ownUrls;
  FakeQueue queue;
  std::map<std::string, SeriesEnd> ends;
  std::vector<std::string> downloaded;
  StopSource stop;        // the run's, handed to the driver
  std::string stopAfter;  // the series whose end comes with a stop request
  bool stopFromDesktop = false;  // that request from the stop button, not a signal
};

TEST_F(Driver, AQueueThatCannotBeUsedOrAnotherWorkerEndsTheRunBeforeAnyDownload) {
  struct Case {
    bool isWorker;
    std::exception_ptr initError;
    RunEnd end;
    std::vector<std::string> notifications;
  };
  const std::vector<Case> cases = {
      {false, nullptr, RunEnd::finished, {"待機物ファイルに追加しました。"}},
      {true, std::make_exception_ptr(LockedFileError(LockedFileError::Case::flock_waitStopped, 0)),
       RunEnd::stopped, {}},
      {true,
       std::make_exception_ptr(LockedFileError(LockedFileError::Case::fd_read_readFuncError, EIO)),
       RunEnd::failed, {}},
  };
  for (const Case& c : cases) {
    FakeQueue fresh;
    queue = std::move(fresh);
    queue.isWorker = c.isWorker;
    queue.initError = c.initError;
    test.desktop.notifications.messages.clear();
    EXPECT_EQ(run(), c.end);
    EXPECT_EQ(queue.calls, std::vector<std::string>{"init"});
    EXPECT_EQ(test.desktop.notifications.messages, c.notifications);
  }
  EXPECT_TRUE(downloaded.empty());
}

TEST_F(Driver, WorksTheQueueAndSumsTheRunUp) {
  ends["a1.jpg"] = {{2, 1, 0}, test.dir(), false};
  ends["c3.jpg"] = {{0, 0, 0}, test.dir() / "absent", false};
  queue.takes = {taking("a1.jpg"), taking("cover.jpg"), taking("a1.jpg"), taking("c3.jpg")};
  EXPECT_EQ(run(), RunEnd::finishedWithFailures);
  // The URL without a number and the repeated one are passed over, still
  // counted; the repeated one is never started again.
  EXPECT_EQ(downloaded, (std::vector<std::string>{"a1.jpg", "cover.jpg", "c3.jpg"}));
  EXPECT_EQ(queue.calls,
            (std::vector<std::string>{"init", "next", "progress " + test.dir().filename().string(),
                                      "next", "progress absent", "next"}));
  EXPECT_EQ(test.desktop.notifications.messages,
            (std::vector<std::string>{
                "ダウンロードを開始します。", "URLの解析でエラー\nhttps://host/b/cover.jpg",
                "ダウンロード試行済みなので除外します。\nhttps://host/b/a1.jpg",
                "全処理完了。ただし失敗があります。"}));
}

TEST_F(Driver, ASeriesCutShortGoesBackToTheQueueToResume) {
  ends["a1.jpg"] = {{}, test.dir(), true};
  queue.takes = {taking("a1.jpg"), taking("b2.jpg")};
  queue.takes[0].series = QueuedSeries{test.dir(), false};
  EXPECT_EQ(run(), RunEnd::stopped);
  EXPECT_EQ(downloaded, std::vector<std::string>{"a1.jpg resumed"});
  EXPECT_EQ(queue.calls.back(), "release unfinished");
  EXPECT_EQ(test.desktop.notifications.messages,
            std::vector<std::string>{"ダウンロードを開始します。"});
}

// The driver is handed the run's stop: one asked for while a series runs
// ends the work once that series has ended whole, and the series not
// started stay in the queue. Only the stop button, which waits for an
// answer, is told that the run stopped; a signal's sender sees it end.
class DriverStop : public Driver, public ::testing::WithParamInterface<bool> {};

TEST_P(DriverStop, EndsTheWorkBetweenSeries) {
  ends["a1.jpg"] = {{}, test.dir(), false};
  ends["b2.jpg"] = {{}, test.dir(), false};
  queue.takes = {taking("a1.jpg"), taking("b2.jpg")};
  stopAfter = "a1.jpg";
  stopFromDesktop = GetParam();
  EXPECT_EQ(run(), RunEnd::stopped);
  EXPECT_EQ(downloaded, std::vector<std::string>{"a1.jpg"});
  EXPECT_EQ(queue.calls.back(), "release");
  EXPECT_EQ(queue.takes.size(), 1u);
  std::vector<std::string> notifications = {notice::kDownloadStarting};
  if (stopFromDesktop) notifications.push_back(notice::kStoppedByUser);
  EXPECT_EQ(test.desktop.notifications.messages, notifications);
}

INSTANTIATE_TEST_SUITE_P(BySignalOrButton, DriverStop, ::testing::Bool());

TEST_F(Driver, AnEmptyQueueEndsWithTheAllDoneSummary) {
  EXPECT_EQ(run(), RunEnd::finished);
  EXPECT_EQ(queue.calls, (std::vector<std::string>{"init", "next"}));
  EXPECT_EQ(test.desktop.notifications.messages,
            (std::vector<std::string>{"ダウンロードを開始します。",
                                      "全てのダウンロードが完了しました。"}));
}

}  // namespace
}  // namespace tovrin
