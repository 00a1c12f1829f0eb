/*
 * Runs checkConfigCommand on a configuration file in a temporary folder and compares the printed
 * text and the returned status. The fixture holds the folder, the paths inside it, the output
 * stream and a fake desktop; a test writes the file, or leaves it out, before it calls check().
 */
#include "app/config_check.h"

#include <gtest/gtest.h>

#include <sstream>

#include "config/config_init.h"
#include "config/config_json.h"
#include "platform/fake_desktop.h"
#include "platform/test_support.h"

namespace tovrin {
namespace {

using testing::TempDir;
using testing::writeWholeFile;

// A check beside an executable "fetcher": what it prints and returns.
class ConfigCheckTest : public ::testing::Test {
 protected:
  // Empties the stream first, so out_ holds one check's text even when a test loops over several
  // files.
  int check() {
    out_.str("");
    return checkConfigCommand(localFiles_, out_, desktop_);
  }

  // Must stay above localFiles_, whose paths are built from it: members are initialized in the
  // order of their declaration.
  TempDir dir_;
  LocalFiles localFiles_{"fetcher", dir_ / "fetcher_config.json", dir_ / "fetcher.log",
                     dir_ / "fetcher_que.txt"};
  std::ostringstream out_;
  FakeDesktop desktop_;  // its clock
};

TEST_F(ConfigCheckTest, NoFileMeansTheDefaultsAndNothingIsCreated) {
  EXPECT_EQ(check(), 0);
  EXPECT_EQ(out_.str(), localFiles_.configFile.string() + ": no configuration file; defaults apply\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(ConfigCheckTest, AFileWithoutMistakesIsOk) {
  // The defaults as configToJson writes them must read back without a mistake or an unknown key,
  // as the whole output is compared with the single OK line.
  writeWholeFile(localFiles_.configFile, configToJson(defaultConfig("fetcher"), JsonEncoder()));
  EXPECT_EQ(check(), 0);
  EXPECT_EQ(out_.str(), "OK: " + localFiles_.configFile.string() + "\n");
}

TEST_F(ConfigCheckTest, EachMistakeIsPrintedAndTheStatusSaysWhetherThereWasOne) {
  struct File {
    const char* name;
    std::string text;
    std::string startOfOutput;
  };
  const std::string lead = localFiles_.configFile.string() + ": ";
  // Each text spoils the file as a whole, so both rows share one ending; the JSON row leaves the
  // parser's own wording between start and end unchecked.
  const std::vector<File> files = {
      {"broken JSON", "{\"downloader\": ", lead + "the file is not valid JSON: "},
      {"an array", "[]", lead + "the file must hold one JSON object, not an array"},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    writeWholeFile(localFiles_.configFile, f.text);
    EXPECT_EQ(check(), 1);
    EXPECT_TRUE(out_.str().starts_with(f.startOfOutput)) << out_.str();
    EXPECT_TRUE(out_.str().ends_with("; the whole file is ignored and every key takes its default\n"))
        << out_.str();
  }
  // Only the file was there, before and after.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace tovrin
