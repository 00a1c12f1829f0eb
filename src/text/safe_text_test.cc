#include "text/safe_text.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(MaskUrlPasswords, HidesOnlyThePasswordOfEachUrl) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://alice:S3cretPW@host/p/img10.jpg", "http://alice:***@host/p/img10.jpg"},
      {"失敗：https://a:b@h:8080/x.png：https://c:d%40e@h/y", "失敗：https://a:***@h:8080/x.png：https://c:***@h/y"},
      {"http://bob@host/a.jpg", "http://bob@host/a.jpg"},
      {"http://host:8080/a@b.jpg", "http://host:8080/a@b.jpg"},
      {"mail a@b then http://h/x", "mail a@b then http://h/x"},
      {"no url at all", "no url at all"},
      {"ends with ://", "ends with ://"},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(maskUrlPasswords(text), masked) << text;
}

TEST(LogRecordText, EscapesEveryUnsafeCharacterInPercentForm) {
  EXPECT_EQ(logRecordText("a\nb\r\u2028\u2029\u0085\u202E\u2066\t\x7F ok、日本"),
            "a%0Ab%0D%E2%80%A8%E2%80%A9%C2%85%E2%80%AE%E2%81%A6%09%7F ok、日本");
  EXPECT_EQ(logRecordText("http://u:p@h/\n"), "http://u:***@h/%0A");
  EXPECT_EQ(logRecordText("bad \xff"), "bad \uFFFD");
}

TEST(DisplayText, ShowsUnsafeCharactersAsAPlaceholder) {
  EXPECT_EQ(displayText("head\nname\r\u2028\u202E.jpg http://u:p@h/", true),
            "head\nname\uFFFD\uFFFD\uFFFD.jpg http://u:***@h/");
  EXPECT_EQ(displayText("a\nb", false), "a\uFFFDb");
}

}  // namespace
}  // namespace tovrin
