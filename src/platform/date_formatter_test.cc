/*
 * Formats one fixed instant under different TZ values and compares the whole text. A formatter
 * takes its zone when it is constructed, so each test calls useZone first; the fixture puts TZ
 * back afterwards.
 */
#include "platform/date_formatter.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>

namespace tovrin {
namespace {

using namespace std::chrono;

// 2024-03-15 05:30:55.123 UTC.
const system_clock::time_point kInstant =
    sys_days{2024y / March / 15} + hours(5) + minutes(30) + seconds(55) + milliseconds(123);

class DateFormatterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    if (tz != nullptr) savedTz_ = tz;
  }
  void TearDown() override {
    if (savedTz_) {
      setenv("TZ", savedTz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // tzset makes the C library take up the new TZ value.
  static void useZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

  // Empty when TZ was unset, so TearDown removes it again.
  std::optional<std::string> savedTz_;
};

TEST_F(DateFormatterTest, FollowsTheZoneOfTheMachineWhenMade) {
  struct Case {
    const char* zone;
    std::string log;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"Asia/Tokyo", "2024-03-15 14:30:55 GMT+09:00", "240315143055123"},
      {"UTC", "2024-03-15 05:30:55 GMT", "240315053055123"},
      {"America/New_York", "2024-03-15 01:30:55 GMT-04:00", "240315013055123"},
      {"Asia/Kolkata", "2024-03-15 11:00:55 GMT+05:30", "240315110055123"},
      {"Pacific/Kiritimati", "2024-03-15 19:30:55 GMT+14:00", "240315193055123"},
  };
  // Both patterns show the same shift: 05:30 UTC plus 9 hours is 14:30 in Tokyo, giving 14:30:55
  // in the log form and 143055123 at the end of the folder form.
  for (const Case& c : cases) {
    useZone(c.zone);
    DateFormatter log("yyyy-MM-dd HH:mm:ss ZZZZ");
    DateFormatter folder("yyMMddHHmmssSSS");
    EXPECT_EQ(log.string(kInstant), c.log) << c.zone;
    EXPECT_EQ(folder.string(kInstant), c.folder) << c.zone;
  }
}

TEST_F(DateFormatterTest, KeepsTheZoneItWasMadeWith) {
  useZone("Asia/Tokyo");
  DateFormatter log("yyyy-MM-dd HH:mm:ss ZZZZ");
  useZone("UTC");
  EXPECT_EQ(log.string(kInstant), "2024-03-15 14:30:55 GMT+09:00");
}

TEST_F(DateFormatterTest, FolderNameIsFifteenAsciiDigitsWhateverTheLocale) {
  useZone("Asia/Tokyo");
  const char* savedLang = getenv("LANG");
  // Copied, because the pointer from getenv may not survive the setenv below.
  std::optional<std::string> lang =
      savedLang ? std::optional<std::string>(savedLang) : std::nullopt;
  setenv("LANG", "ar_EG.UTF-8", 1);
  DateFormatter folder("yyMMddHHmmssSSS");
  std::string now = folder.string(std::chrono::system_clock::now());
  // Restored before the assertion, which leaves the test on failure.
  lang ? setenv("LANG", lang->c_str(), 1) : unsetenv("LANG");
  ASSERT_EQ(now.size(), 15u) << now;
  for (char c : now) EXPECT_TRUE(c >= '0' && c <= '9') << now;
}

}  // namespace
}  // namespace tovrin
