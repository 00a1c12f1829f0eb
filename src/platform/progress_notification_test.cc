/*
 * Compares progressNotificationText with the literal text expected for each state of a series: the
 * name and its place on the first line, the counts on the second.
 */
#include "platform/progress_notification.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(ProgressNotificationText, NamesTheSeriesItsPlaceAndTheCounts) {
  struct Row {
    const char* what;
    SeriesProgress progress;
    std::string text;
  };
  // The braces fill the fields in declaration order: series, num, savedQty, failedQty, then
  // converting and waitSeconds.
  SeriesProgress second{"page120.jpg", 57, 63, 1};
  second.seriesIndex = 2;
  second.seriesQty = 3;
  // A place is shown only when seriesQty is above 1, so 1 of 1 reads like an unknown place.
  SeriesProgress only{"page120.jpg", 57, 63, 1};
  only.seriesIndex = 1;
  only.seriesQty = 1;
  SeriesProgress packing{"p.jpg", 1, 9, 0, true};
  // Converting is set as well, which shows that packing takes precedence.
  packing.packing = true;
  const std::vector<Row> rows = {
      {"one series", only, "page120.jpg\n番号 57  保存 63  失敗 1"},
      {"place unknown", {"page120.jpg", 57, 63, 1}, "page120.jpg\n番号 57  保存 63  失敗 1"},
      {"second of three", second, "page120.jpg（2/3）\n番号 57  保存 63  失敗 1"},
      {"waiting", {"p.jpg", 7, 3, 0, false, 5}, "p.jpg\n番号 7  待機中 5秒  保存 3  失敗 0"},
      {"converting", {"p.jpg", 1, 9, 0, true}, "p.jpg\n変換中  保存 9  失敗 0"},
      {"packing", packing, "p.jpg\n書庫作成中  保存 9  失敗 0"},
      {"controls and line breaks in the name", {"a\nb\x1b.jpg", 1, 0, 0},
       "a\uFFFDb\uFFFD.jpg\n番号 1  保存 0  失敗 0"},
  };
  for (const Row& row : rows) EXPECT_EQ(progressNotificationText(row.progress), row.text) << row.what;
}

}  // namespace
}  // namespace tovrin
