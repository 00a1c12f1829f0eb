/*
 * Checks that configuration keys reach the right members of the series settings. A table pairs a
 * change to the configuration with a condition on the result, and one loop runs each row against a
 * fresh `Config`, first confirming the defaults and then applying the change.
 */
#include "serial/series_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tovrin {
namespace {

// Each setting a job reads comes from its own key of the configuration.
TEST(SeriesSettings, EachJobsSettingComesFromItsKey) {
  // `change` edits the configuration, `duringWalk` is passed on as the function's second argument,
  // and `holds` judges the settings made from both. `name` appears only when a row fails.
  struct Case {
    std::string name;
    std::function<void(Config&)> change;
    bool duringWalk;
    std::function<bool(const SeriesSettings&)> holds;
  };
  // Every condition is false for the defaults, so a row can't pass when its key is ignored. The
  // range row, for instance, expects 0 and 99 where the defaults are 1 and 3000.
  const std::vector<Case> cases = {
      {"the download directory, also the walk's spill folder",
       [](Config& c) { c.downloadSave.directory = Url::fromFilePath("/data/dl", true); }, true,
       [](const SeriesSettings& s) {
         return s.directory == "/data/dl/" && s.walk.spillDir == "/data/dl/";
       }},
      {"one folder for every series",
       [](Config& c) { c.z_developerOnly.downloadFolder_notCreateTimestampFolder = true; }, true,
       [](const SeriesSettings& s) { return !s.timestampFolder; }},
      {"the number range",
       [](Config& c) {
         c.downloadTarget.numRange_min = 0;
         c.downloadTarget.numRange_max = 99;
       },
       true, [](const SeriesSettings& s) { return s.walk.numMin == 0 && s.numMax == 99; }},
      {"the saved names",
       [](Config& c) {
         c.downloadSave.file_zeroPadding = false;
         c.downloadSave.file_zeroPadding_digitMin = 5;
       },
       true, [](const SeriesSettings& s) { return !s.zeroPadding && s.zeroPaddingDigitMin == 5; }},
      {"the archive",
       [](Config& c) {
         c.downloadSave.archive = "cbz";
         c.downloadSave.archive_keepFolder = true;
       },
       true, [](const SeriesSettings& s) { return s.archive == "cbz" && s.archiveKeepFolder; }},
      {"the conversion",
       [](Config& c) {
         c.convertable.auto_ = false;
         c.convertable.force = "png";
         c.downloadTarget.exts = {"png", "jpg"};
       },
       true,
       [](const SeriesSettings& s) {
         const ConversionSettings& c = s.conversion;
         return !c.auto_ && c.force == "png" && c.exts == std::vector<std::string>{"png", "jpg"};
       }},
      {"converting after the walk", [](Config&) {}, false,
       [](const SeriesSettings& s) { return !s.conversion.duringWalk; }},
  };
  for (const Case& k : cases) {
    Config config;
    // A fixed directory makes the default check independent of the account running the test; the
    // `true` gives the path its trailing slash.
    config.downloadSave.directory = Url::fromFilePath("/home/kim/dl", true);
    const SeriesSettings before = seriesSettings(config, true);
    EXPECT_TRUE(before.timestampFolder && before.conversion.duringWalk &&
                before.directory == "/home/kim/dl/" && before.walk.numMin == 1 &&
                before.numMax == 3000 && before.zeroPadding && before.zeroPaddingDigitMin == 3 &&
                before.archive.empty() && !before.archiveKeepFolder && before.conversion.auto_ &&
                before.conversion.force.empty() &&
                before.conversion.exts == defaultImageExtensions());
    // `before` was made from the same `config` but holds its own values, so a second call is
    // needed to see the change.
    k.change(config);
    EXPECT_TRUE(k.holds(seriesSettings(config, k.duringWalk))) << k.name;
  }
}

}  // namespace
}  // namespace tovrin
