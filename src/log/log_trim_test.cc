/*
 * Runs log_delOverMax on a log in a temporary directory and compares the resulting text, and where
 * it matters the modification time, permissions and notifications. The tests reach the log through
 * one fixture, which holds its path and a fake desktop that collects messages. The limit also
 * counts the empty piece after the last line break, so a limit of N leaves N - 1 ended lines; the
 * expected numbers follow from that. The last test adds a second process that competes for the
 * file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "log/activity_log.h"
#include "platform/fake_desktop.h"
#include "platform/test_support.h"

namespace tovrin {
namespace {

using testing::forkChild;
using testing::readWholeFile;
using testing::TempDir;
using testing::waitForChild;
using testing::kOldTime;
using testing::modificationTime;
using testing::setOldModificationTime;
using testing::writeWholeFile;

// "line<first>\n" ... "line<last>\n", the last break left off on request.
std::string lines(int first, int last, bool lastEnded = true) {
  std::string text;
  for (int i = first; i <= last; ++i) text += "line" + std::to_string(i) + "\n";
  // With first > last the text is empty, and pop_back on it would be undefined.
  if (!lastEnded && !text.empty()) text.pop_back();
  return text;
}

class LogTrimTest : public ::testing::Test {
 protected:
  // Under 022 a file created with 0666 would come out as 0644, so the 0600 expected below cannot
  // be the mask's doing.
  void SetUp() override { oldMask_ = umask(022); }
  void TearDown() override { umask(oldMask_); }

  ActivityLog logWithMax(std::int64_t logLineMax) {
    return ActivityLog(file_, ",", logLineMax, formatter_, desktop_);
  }

  TempDir dir_;
  // Built from dir_, so it must stay declared after it.
  std::filesystem::path file_ = dir_ / "tool.log";
  DateFormatter formatter_{"yyyy-MM-dd HH:mm:ss ZZZZ"};
  FakeDesktop desktop_;

 private:
  mode_t oldMask_ = 0;
};

TEST_F(LogTrimTest, KeepsTheNewestLines) {
  struct Trim {
    std::string name;
    std::int64_t logLineMax;
    std::string before;
    std::optional<std::string> after;  // nothing: the file is not touched
  };
  // With limit 4000, 3998 lines make 3999 pieces and stay untouched; 3999 make 4000 and are
  // written back unchanged; 4000 make 4001 and lose line1. The literals break after a hex escape
  // because the next letter would be read as another hex digit.
  const std::vector<Trim> trims = {
      {"3998 lines", 4000, lines(1, 3998), std::nullopt},
      {"3999 lines", 4000, lines(1, 3999), lines(1, 3999)},
      {"4000 lines", 4000, lines(1, 4000), lines(2, 4000)},
      {"5000 lines, the last unended", 4000, lines(1, 5000, false), lines(1002, 5000)},
      {"3999 lines, the last unended", 4000, lines(1, 3999, false), lines(1, 3999)},
      {"CR LF in the kept part", 4000, lines(1, 3998) + "x\r\n" + "last\n",
       lines(3, 3998) + "x\n\nlast\n"},
      {"every line break", 4,
       "a\rb\x0B"
       "c\x0C"
       "d\xC2\x85"
       "e\u2028f\u2029g\n",
       "e\nf\ng\n"},
      {"empty file", 1, "", ""},
      {"limit 1 empties the file", 1, "a\nb\n", ""},
      {"limit 0 does nothing", 0, lines(1, 10), std::nullopt},
      {"negative limit does nothing", -5, lines(1, 10), std::nullopt},
  };
  for (const Trim& t : trims) {
    SCOPED_TRACE(t.name);
    writeWholeFile(file_, t.before);
    setOldModificationTime(file_);
    logWithMax(t.logLineMax).log_delOverMax();
    EXPECT_EQ(readWholeFile(file_), t.after.value_or(t.before));
    // Equal text cannot tell an untouched file from one rewritten with the same content; the old
    // time survives only when nothing was written.
    EXPECT_EQ(modificationTime(file_) == kOldTime, !t.after.has_value());
  }
  EXPECT_TRUE(desktop_.notifications.messages.empty());
}

TEST_F(LogTrimTest, AMissingLogIsCreatedEmpty) {
  logWithMax(4000).log_delOverMax();
  EXPECT_EQ(readWholeFile(file_), "");
  EXPECT_EQ(testing::permissionBits(file_), 0600);
  EXPECT_TRUE(desktop_.notifications.messages.empty());
}

// A record torn inside a UTF-8 character is repaired, not a reason to give
// up trimming for good.
TEST_F(LogTrimTest, BytesThatAreNotUtf8AreReplacedAndTheLogTrimmed) {
  struct Case {
    std::string name;
    std::string text;
    std::string trimmed;
  };
  // 5000 lines, the torn one and the empty end make 5002 pieces, so 1002 go and line1003 comes
  // first.
  const std::vector<Case> cases = {
      {"over the limit", lines(1, 5000) + "torn \xE3\x81\n",
       lines(1003, 5000) + "torn \uFFFD\n"},
      {"under the limit", "torn \xE3\x81" + lines(1, 3),
       "torn \uFFFD" + lines(1, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeWholeFile(file_, c.text);
    logWithMax(4000).log_delOverMax();
    EXPECT_EQ(readWholeFile(file_), c.trimmed);
  }
  EXPECT_TRUE(desktop_.notifications.messages.empty());
}

TEST_F(LogTrimTest, AnOpenFailureIsShown) {
  // A directory in the log's place makes opening it for writing fail with EISDIR.
  std::filesystem::create_directory(file_);
  logWithMax(4000).log_delOverMax();
  EXPECT_EQ(desktop_.notifications.messages,
            std::vector<std::string>{"ログ記録数上限超過の削除が失敗しました。\n"
                                     "fileDescriptorOpenError: EISDIR (Is a directory)"});
}

// A run appends numbered records while this one trims again and again. The
// lock keeps every record whole, and since trimming only drops the oldest
// lines, the kept ones are the newest records without a gap.
TEST_F(LogTrimTest, RecordsAppendedDuringTrimmingAreNeverLost) {
  constexpr int kRecords = 400;
  ActivityLog log = logWithMax(50);
  pid_t appender = forkChild([&] {
    for (int i = 0; i < kRecords; ++i)
      log.log_addMessage(LogCategory::status, std::to_string(i), true);
    // The child has its own copy of desktop_, so only the exit code can tell the parent of a
    // failed append.
    return desktop_.notifications.messages.empty() ? 0 : 2;
  });
  int status = -1;
  while (waitpid(appender, &status, WNOHANG) != appender) log.log_delOverMax();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Records may have arrived after the loop's last trim.
  log.log_delOverMax();
  EXPECT_TRUE(desktop_.notifications.messages.empty());

  const std::regex record(R"(.+ GMT.*,状況,(\d+))");
  std::vector<int> numbers;
  std::istringstream text(readWholeFile(file_));
  for (std::string line; std::getline(text, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, record)) << line;
    numbers.push_back(std::stoi(m[1]));
  }
  // Limit 50 less the empty end piece leaves 49 records, 351 to 399.
  ASSERT_EQ(numbers.size(), 49u);
  for (size_t i = 0; i < numbers.size(); ++i) {
    EXPECT_EQ(numbers[i], kRecords - 49 + static_cast<int>(i));
  }
}

}  // namespace
}  // namespace tovrin
