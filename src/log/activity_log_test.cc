#include "log/activity_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "fileio/file_size_limit.h"
#include "platform/fake_desktop.h"
#include "platform/test_support.h"
#include "text/text.h"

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

  // The file after one call, checked to start with the desktop's time;
  // returns what follows the stamp.
  std::string afterStamp(LogCategory category, std::string_view message) {
    const std::string stamp = formatter_.string(desktop_.now());
    EXPECT_TRUE(std::regex_match(stamp, kStamp)) << stamp;
    log_.log_addMessage(category, message, true);
    std::string text = readWholeFile(file_);
    if (text.starts_with(stamp)) return text.substr(stamp.size());
    ADD_FAILURE() << "no time stamp of the call at the start of: " << text;
    return text;
  }

  TempDir dir_;
  std::filesystem::path file_ = dir_ / "tool.log";
  DateFormatter formatter_{"yyyy-MM-dd HH:mm:ss ZZZZ"};
  FakeDesktop desktop_;
  ActivityLog log_{file_, ",", 4000, formatter_, desktop_};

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
      {LogCategory::unexpected, "first\nsecond", ",想定外,first%0Asecond\n"},
      {LogCategory::other, "ends with a break\n", ",その他,ends with a break%0A\n"},
      {LogCategory::development, " \"quoted\" \t", ",開発, \"quoted\" %09\n"},
      // Every character that trimming counts as a line break, other
      // controls and direction overrides stay in the one line, escaped.
      {LogCategory::failure, "a\rb\vc\fd\u0085e\u2028f\u2029g\u202Eh\x1B[0m",
       ",失敗,a%0Db%0Bc%0Cd%C2%85e%E2%80%A8f%E2%80%A9g%E2%80%AEh%1B[0m\n"},
      {LogCategory::failure, "保存失敗：https://alice:S3cretPW@h/p/img10.jpg and http://h:80/x",
       ",失敗,保存失敗：https://alice:***@h/p/img10.jpg and http://h:80/x\n"},
      {LogCategory::status, "連番のダウンロードを終えた。：https://h/p120.jpg",
       ",状況,連番のダウンロードを終えた。：https://h/p120.jpg\n"},
  };
  for (const Record& r : records) {
    SCOPED_TRACE(r.message);
    std::filesystem::remove(file_);
    EXPECT_EQ(afterStamp(r.category, r.message), r.afterStamp);
  }
  EXPECT_TRUE(desktop_.notifications.messages.empty());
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
  EXPECT_TRUE(desktop_.notifications.messages.empty());

  log_.log_addMessage(LogCategory::failure, "lost, shown", true);
  ASSERT_EQ(desktop_.notifications.messages.size(), 1u);
  EXPECT_EQ(desktop_.notifications.messages[0],
            "ログに追記を失敗しました。\nfileDescriptorOpenError: EISDIR (Is a directory)"
            "：lost, shown");
  EXPECT_TRUE(std::filesystem::is_empty(file_));
}

TEST_F(ActivityLogTest, BytesThatAreNotUtf8AreWrittenReplaced) {
  log_.log_addMessage(LogCategory::status, "bad \xff\xfe bytes", true);
  EXPECT_TRUE(readWholeFile(file_).ends_with(",状況,bad \uFFFD\uFFFD bytes\n"));
  EXPECT_TRUE(desktop_.notifications.messages.empty());
}

// The notification of a lost record shows the message as the log would
// have held it: no password, one line.
TEST_F(ActivityLogTest, AFailedAppendShowsTheEscapedMessage) {
  std::filesystem::create_directory(file_);
  log_.log_addMessage(LogCategory::failure, "x\nhttp://u:pw@h/a.jpg", true);
  ASSERT_EQ(desktop_.notifications.messages.size(), 1u);
  EXPECT_TRUE(desktop_.notifications.messages[0].ends_with("：x%0Ahttp://u:***@h/a.jpg"))
      << desktop_.notifications.messages[0];
}

// A full disk (a file size limit here) fails the append part-way; the file
// is cut back to where it was, so no torn record stays.
TEST_F(ActivityLogTest, AFailedAppendLeavesTheFileAsItWas) {
  writeWholeFile(file_, "older record\n");
  {
    testing::FileSizeLimit fullDisk(40);  // room for part of a record only
    log_.log_addMessage(LogCategory::failure, std::string(100, 'x'), true);
  }
  EXPECT_EQ(readWholeFile(file_), "older record\n");
  ASSERT_EQ(desktop_.notifications.messages.size(), 1u);
  EXPECT_TRUE(desktop_.notifications.messages[0].starts_with("ログに追記を失敗しました。\n"))
      << desktop_.notifications.messages[0];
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
      return desktop_.notifications.messages.empty() ? 0 : 2;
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
