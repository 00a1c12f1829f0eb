#include "app/driver.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tovrin
