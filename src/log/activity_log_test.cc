#include "log/activity_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "platform/recording_notifier.h"
#include "platform/test_support.h"
#include "platform/text.h"

namespace tovrin {
namespace {

using testing::forkChild;
using testing::readWholeFile;
using testing::TempDir;
using testing::waitForChild;
using testing::writeWholeFile;

const std::regex kStamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d GMT([+-]\d\d:\d\d)?)");

class ActivityLogTest : public ::testing::Test {
 protected:
  void SetUp() override { oldMask_ = umask(022); }
  void TearDown() override { umask(oldMask_); }

  // The file after one call, checked to start with a time stamp taken
  // around the call; returns what follows the stamp.
  std::string afterStamp(LogCategory category, std::string_view message) {
    std::string before = formatter_.now();
    log_.log_addMessage(category, message, true);
    std::string after = formatter_.now();
    std::string text = readWholeFile(file_);
    for (const std::string& stamp : {before, after}) {
      if (text.starts_with(stamp)) {
        EXPECT_TRUE(std::regex_match(stamp, kStamp)) << stamp;
        return text.substr(stamp.size());
      }
    }
    ADD_FAILURE() << "no time stamp of the call at the start of: " << text;
    return text;
  }

  TempDir dir_;
  std::filesystem::path file_ = dir_ / "tool.log";
  DateFormatter formatter_{"yyyy-MM-dd HH:mm:ss ZZZZ"};
  RecordingNotifier notifier_;
  ActivityLog log_{file_, ",", 4000, formatter_, notifier_};

 private:
  mode_t oldMask_ = 0;
};

TEST_F(ActivityLogTest, RecordIsStampCategoryAndMessageAsGiven) {
  struct Record {
    LogCategory category;
    std::string message;
    std::string afterStamp;
  };
  const std::vector<Record> records = {
      {LogCategory::status, "", ",状況,\n"},
      {LogCategory::failure, "a,b", ",失敗,a,b\n"},
      {LogCategory::unexpected, "first\nsecond", ",想定外,first\nsecond\n"},
      {LogCategory::other, "ends with a break\n", ",その他,ends with a break\n\n"},
      {LogCategory::development, " \"quoted\" \t", ",開発, \"quoted\" \t\n"},
      {LogCategory::status, "連番のダウンロードを終えた。：https://h/p120.jpg",
       ",状況,連番のダウンロードを終えた。：https://h/p120.jpg\n"},
  };
  for (const Record& r : records) {
    SCOPED_TRACE(r.message);
    std::filesystem::remove(file_);
    EXPECT_EQ(afterStamp(r.category, r.message), r.afterStamp);
  }
  EXPECT_TRUE(notifier_.messages.empty());
}

TEST_F(ActivityLogTest, CreatesTheMissingFile0600AndAppendsInOrder) {
  log_.log_addMessage(LogCategory::status, "one", false);
  EXPECT_EQ(testing::permissionBits(file_), 0600);
  log_.log_addMessage(LogCategory::failure, "two", false);
  std::istringstream lines(readWholeFile(file_));
  std::string first, second, rest;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_TRUE(first.ends_with(",状況,one")) << first;
  EXPECT_TRUE(second.ends_with(",失敗,two")) << second;
  EXPECT_FALSE(std::getline(lines, rest));
}

TEST_F(ActivityLogTest, AppendsAfterExistingContents) {
  writeWholeFile(file_, "older text without a break");
  log_.log_addMessage(LogCategory::status, "m", false);
  EXPECT_TRUE(readWholeFile(file_).starts_with("older text without a break"));
  EXPECT_TRUE(readWholeFile(file_).ends_with(",状況,m\n"));
}

// A folder at the log's path makes the open fail, even for root.
TEST_F(ActivityLogTest, AFailedAppendIsShownOnlyWithPopError) {
  std::filesystem::create_directory(file_);
  log_.log_addMessage(LogCategory::failure, "lost", false);
  EXPECT_TRUE(notifier_.messages.empty());

  log_.log_addMessage(LogCategory::failure, "lost, shown", true);
  ASSERT_EQ(notifier_.messages.size(), 1u);
  EXPECT_EQ(notifier_.messages[0],
            "ログに追記を失敗しました。\nfileDescriptorOpenError: EISDIR (Is a directory)"
            "：lost, shown");
  EXPECT_TRUE(std::filesystem::is_empty(file_));
}

TEST_F(ActivityLogTest, AMessageThatIsNotUtf8IsNotWritten) {
  const std::string bad = "bad \xff\xfe bytes";
  for (bool popError : {false, true}) {
    log_.log_addMessage(LogCategory::status, bad, popError);
  }
  EXPECT_FALSE(std::filesystem::exists(file_));
  ASSERT_EQ(notifier_.messages.size(), 1u);
  EXPECT_EQ(notifier_.messages[0], "ログに追記を失敗しました。\n" + bad);
}

// Eight processes append 200 records each at once: all 1600 stand whole.
TEST_F(ActivityLogTest, ConcurrentRunsLeaveWholeRecords) {
  constexpr int kProcesses = 8;
  constexpr int kRecords = 200;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(forkChild([&, p] {
      for (int r = 0; r < kRecords; ++r) {
        log_.log_addMessage(
            LogCategory::status,
            "run " + std::to_string(p) + " record " + std::to_string(r) + std::string(300, '.'),
            true);
      }
      return notifier_.messages.empty() ? 0 : 2;
    }));
  }
  for (pid_t child : children) EXPECT_EQ(waitForChild(child), 0);

  const std::regex record(R"((.+),状況,run (\d) record (\d+)\.{300})");
  std::map<int, int> nextRecordOfRun;
  int count = 0;
  std::istringstream lines(readWholeFile(file_));
  for (std::string line; std::getline(lines, line); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, record)) << line;
    EXPECT_TRUE(std::regex_match(m[1].str(), kStamp));
    // Each run's records appear in the order it wrote them.
    EXPECT_EQ(std::stoi(m[3]), nextRecordOfRun[std::stoi(m[2])]++);
  }
  EXPECT_EQ(count, kProcesses * kRecords);
}

}  // namespace
}  // namespace tovrin
