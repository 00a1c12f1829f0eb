/*
 * Runs configInit and readConfigFile on real files in a temporary folder and checks the record
 * they return, the bytes left on disk, the log and the notifications. The fixture points HOME and
 * XDG_CONFIG_HOME into that folder before a test body starts, so the default download folder
 * resolves there too. A typical test puts a text at localUrl_.configFile, calls run() and compares
 * the result with defaultConfig("fetcher") or with the changed member. A log file that does not
 * exist counts as proof that no record was written.
 */
#include "config/config_init.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <nlohmann/json.hpp>
#include <vector>

#include "config/config_json.h"
#include "platform/fake_desktop.h"
#include "platform/test_support.h"

namespace tovrin {
namespace {

using nlohmann::json;
using testing::readWholeFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::kOldTime;
using testing::modificationTime;
using testing::setOldModificationTime;
using testing::writeWholeFile;

// An executable "fetcher" in its own folder, with a home folder that has no
// desktop settings.
class ConfigInitTest : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so dir_ exists and both environment
  // variables are set. The "xdg" folder is left out; a test that wants desktop settings creates
  // it.
  ConfigInitTest() {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "home");
    // A fixed mask makes file modes independent of the shell that starts the tests. Under 022 a
    // file created with 0666 becomes 0644, so the 0600 expected after a first run cannot come from
    // the mask.
    oldMask_ = umask(022);
  }
  // The mask belongs to the whole process, so later tests would inherit it if it were not put
  // back.
  ~ConfigInitTest() override { umask(oldMask_); }

  Config run() { return configInit(localUrl_, encoder_, log_, notifier_).config; }

  // The defaults with one member of the file changed.
  std::string defaultsWith(const std::string& pointer, const json& value) {
    // Starting from the written defaults keeps each required key present, so the changed member
    // alone explains what the read does.
    json doc = json::parse(configToJson(defaultConfig("fetcher"), encoder_));
    doc[json::json_pointer(pointer)] = value;
    return doc.dump(2);
  }

  // The fixture creates no Desktop folder; the default names it all the same.
  std::string homeDesktopDownloads() const {
    return Url::fromFilePath(dir_ / "home" / "Desktop" / "fetcher_dl", true).text();
  }

  // Declaration order matters: the members below are built from dir_, and log_ from localUrl_,
  // formatter_ and desktop_. Destruction runs in reverse, so dir_ outlives its users.
  TempDir dir_;
  ScopedEnv home_{"HOME", (dir_ / "home").string()};
  ScopedEnv configHome_{"XDG_CONFIG_HOME", (dir_ / "xdg").string()};
  LocalFiles localUrl_{"fetcher", dir_ / "bin" / "fetcher_config.json", dir_ / "bin" / "fetcher.log",
                       dir_ / "bin" / "fetcher_que.txt"};
  JsonEncoder encoder_;
  DateFormatter formatter_{"yyyy-MM-dd HH:mm:ss ZZZZ"};
  FakeDesktop desktop_;
  Notifier& notifier_ = desktop_.notifications;
  ActivityLog log_{localUrl_.logFile, ",", 4000, formatter_, desktop_};

 private:
  mode_t oldMask_ = 0;
};

TEST_F(ConfigInitTest, DefaultsAreTheRecordsInitialValuesWithTheDesktopFolder) {
  // Config's own member initialisers supply the expectation, with just the directory filled in.
  Config expected;
  expected.downloadSave.directory = *Url::parse(homeDesktopDownloads());
  EXPECT_EQ(defaultConfig("fetcher"), expected);
  // The helper builds its URL with the project's own Url class, so its tail is compared with a
  // literal as well.
  EXPECT_TRUE(homeDesktopDownloads().ends_with("/home/Desktop/fetcher_dl/"));
}

TEST_F(ConfigInitTest, TheDesktopFolderOfTheUsersSettingsIsUsed) {
  std::filesystem::create_directories(dir_ / "xdg");
  // $HOME goes into the file literally, and the reader has to expand it. The space must come out
  // as %20.
  writeWholeFile(dir_ / "xdg" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/My Desk\"\n");
  EXPECT_EQ(defaultDownloadDirectory("fetcher").text(),
            Url::fromFilePath(dir_ / "home", true).text() + "My%20Desk/fetcher_dl/");
}

TEST_F(ConfigInitTest, TheFirstRunSavesTheDefaults) {
  Config config = run();
  EXPECT_EQ(config, defaultConfig("fetcher"));
  EXPECT_EQ(readWholeFile(localUrl_.configFile), configToJson(config, encoder_));
  // Owner access alone: the file may hold header values, which can be secrets.
  EXPECT_EQ(testing::permissionBits(localUrl_.configFile), 0600);
  EXPECT_FALSE(std::filesystem::exists(localUrl_.logFile));
  EXPECT_TRUE(desktop_.notifications.messages.empty());
}

TEST_F(ConfigInitTest, ALaterRunReadsTheFileWithoutWritingIt) {
  writeWholeFile(localUrl_.configFile, defaultsWith("/downloadTarget/numRange_min", 5));
  // An old time exposes a rewrite even if it would produce identical bytes.
  setOldModificationTime(localUrl_.configFile);
  Config config = run();
  EXPECT_EQ(config.downloadTarget.numRange_min, 5);
  EXPECT_EQ(modificationTime(localUrl_.configFile), kOldTime);
  EXPECT_FALSE(std::filesystem::exists(localUrl_.logFile));
}

TEST_F(ConfigInitTest, ExtensionsAreLowerCasedButTheFileKeepsThem) {
  // "ÄVIF" shows that lower-casing goes beyond ASCII, and the second "jpg" that duplicates stay:
  // four entries in, four out.
  const std::string text = defaultsWith("/downloadTarget/exts", {"JPG", "WebP", "ÄVIF", "jpg"});
  writeWholeFile(localUrl_.configFile, text);
  EXPECT_EQ(run().downloadTarget.exts, (std::vector<std::string>{"jpg", "webp", "ävif", "jpg"}));
  EXPECT_EQ(readWholeFile(localUrl_.configFile), text);
}

TEST_F(ConfigInitTest, AFileInAnotherFolderKeepsItsDirectory) {
  writeWholeFile(localUrl_.configFile,
                 defaultsWith("/downloadSave/directory", "file:///data/pictures/"));
  EXPECT_EQ(run().downloadSave.directory.text(), "file:///data/pictures/");
}

// Each unusable file: one unexpected record, all defaults, the file as it was.
TEST_F(ConfigInitTest, AnUnusableFileIsLoggedAndTheDefaultsUsed) {
  // The directory is valid but not the default, and it is read before the missing key. A record
  // kept half filled would therefore differ from the defaults.
  json withoutDigitMin = json::parse(defaultsWith("/downloadSave/directory", "file:///elsewhere/"));
  withoutDigitMin["downloadSave"].erase("file_zeroPadding_digitMin");
  struct Unusable {
    std::string name;
    std::string text;
    std::string descriptionPart;
  };
  const std::vector<Unusable> files = {
      {"a key missing", withoutDigitMin.dump(2), "downloadSave.file_zeroPadding_digitMin"},
      {"empty", "", "not JSON"},
      {"a wrong type", defaultsWith("/downloader/tryCountLimit", "2"), "downloader.tryCountLimit"},
  };
  for (const Unusable& f : files) {
    SCOPED_TRACE(f.name);
    // The newline count below expects one record, so the previous case's log has to go first.
    std::filesystem::remove(localUrl_.logFile);
    writeWholeFile(localUrl_.configFile, f.text);
    EXPECT_EQ(run(), defaultConfig("fetcher"));
    EXPECT_EQ(readWholeFile(localUrl_.configFile), f.text);
    const std::string log = readWholeFile(localUrl_.logFile);
    const std::string start = ",想定外,設定ファイルは存在するが読み込み失敗。error：";
    ASSERT_NE(log.find(start), std::string::npos) << log;
    EXPECT_NE(log.find(f.descriptionPart, log.find(start)), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
  EXPECT_TRUE(desktop_.notifications.messages.empty());
}

// A quality outside its range: that key alone takes the nearest allowed
// value, one record says so, and the file stays as written.
TEST_F(ConfigInitTest, AQualityOutsideItsRangeIsLoggedAndMovedIntoIt) {
  json doc = json::parse(defaultsWith("/formatConvert/webpEncode_quality", 150));
  // The default is 1, so a 9 in the result proves that the rest of the file still applied.
  doc["downloadTarget"]["numRange_min"] = 9;
  writeWholeFile(localUrl_.configFile, doc.dump(2));
  ConfigFileReading reading = configInit(localUrl_, encoder_, log_, notifier_);
  EXPECT_EQ(reading.state, ConfigFileReading::State::usable);
  // A moved value leaves the state usable yet not clean, so the two are checked apart.
  EXPECT_FALSE(reading.clean());
  EXPECT_EQ(reading.config.formatConvert.webpEncode_quality, 100);
  EXPECT_EQ(reading.config.downloadTarget.numRange_min, 9);
  EXPECT_EQ(readWholeFile(localUrl_.configFile), doc.dump(2));
  const std::string log = readWholeFile(localUrl_.logFile);
  EXPECT_NE(log.find(",想定外,設定値が範囲外のため最も近い値を使う。：formatConvert.webpEncode_quality "
                     "is 150, outside 0 to 100; 100 is used\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// What the terminal and a check show: one line per mistake, led by the file.
TEST_F(ConfigInitTest, ProblemLinesNameTheFileAndTheKey) {
  const std::string lead = localUrl_.configFile.string() + ": ";
  // The expected lines name the jpeg key first because it is read first, whatever the order of the
  // assignments here.
  json bothQualities = json::parse(defaultsWith("/formatConvert/webpEncode_quality", -1));
  bothQualities["formatConvert"]["jpegEncode_quality"] = 2;
  struct File {
    const char* name;
    std::optional<std::string> text;  // nothing: no file
    std::vector<std::string> lines;
  };
  // The escape character in the directory row must come back as U+FFFD, so that text from the file
  // cannot steer the terminal.
  const std::vector<File> files = {
      {"no file", std::nullopt, {}},
      {"the defaults", defaultsWith("/downloadTarget/numRange_min", 1), {}},
      {"a wrong type",
       defaultsWith("/downloader/tryCountLimit", "2"),
       {lead + "downloader.tryCountLimit must be an integer within 64 bits, not a string; the "
               "whole file is ignored and every key takes its default"}},
      {"a directory with a control character",
       defaultsWith("/downloadSave/directory", "not a url\x1b[2J"),
       {lead + "downloadSave.directory is not a URL: not a url\uFFFD[2J; the whole file is "
               "ignored and every key takes its default"}},
      {"two qualities",
       bothQualities.dump(),
       {lead + "formatConvert.jpegEncode_quality is 2, outside 0 to 1; 1 is used",
        lead + "formatConvert.webpEncode_quality is -1, outside 0 to 100; 0 is used"}},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    // Without this, a case that has no text would find the previous case's file.
    std::filesystem::remove(localUrl_.configFile);
    if (f.text) writeWholeFile(localUrl_.configFile, *f.text);
    ConfigFileReading reading = readConfigFile(localUrl_);
    EXPECT_EQ(configProblemLines(reading, localUrl_.configFile), f.lines);
    EXPECT_EQ(reading.clean(), f.lines.empty());
  }
}

// Reading alone creates, writes and logs nothing, whatever it finds.
TEST_F(ConfigInitTest, ReadingAloneTouchesNothing) {
  ConfigFileReading absent = readConfigFile(localUrl_);
  EXPECT_EQ(absent.state, ConfigFileReading::State::absent);
  EXPECT_EQ(absent.config, defaultConfig("fetcher"));
  writeWholeFile(localUrl_.configFile, "{");
  ConfigFileReading broken = readConfigFile(localUrl_);
  EXPECT_EQ(broken.state, ConfigFileReading::State::unusable);
  EXPECT_NE(broken.failure.find("not JSON"), std::string::npos) << broken.failure;
  std::filesystem::remove(localUrl_.configFile);
  // The configuration, log and queue paths all lie in "bin", so an empty folder covers them
  // together.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "bin"));
}

TEST_F(ConfigInitTest, AFolderAtTheFilesPlaceIsLoggedAndLeftAlone) {
  // A folder exists but cannot be read as text, so this must take the unusable path and not the
  // first-run path that saves defaults.
  std::filesystem::create_directory(localUrl_.configFile);
  EXPECT_EQ(run(), defaultConfig("fetcher"));
  EXPECT_TRUE(std::filesystem::is_directory(localUrl_.configFile));
  EXPECT_TRUE(std::filesystem::is_empty(localUrl_.configFile));
  EXPECT_NE(readWholeFile(localUrl_.logFile)
                .find(",想定外,設定ファイルは存在するが読み込み失敗。error："),
            std::string::npos);
  EXPECT_TRUE(desktop_.notifications.messages.empty());
}

// A regular file where the executable's folder should be: nothing can be
// created there, even by root.
TEST_F(ConfigInitTest, AFailedSaveIsShownAndTheDefaultsUsed) {
  writeWholeFile(dir_ / "notAFolder", "");
  // The log path still points into "bin", so the missing log at the end means no record, not an
  // unwritable log.
  localUrl_.configFile = dir_ / "notAFolder" / "fetcher_config.json";
  EXPECT_EQ(run(), defaultConfig("fetcher"));
  EXPECT_EQ(desktop_.notifications.messages,
            std::vector<std::string>{"設定ファイルの保存が失敗しました。\n既定値で動作します。"});
  EXPECT_FALSE(std::filesystem::exists(localUrl_.logFile));
}

}  // namespace
}  // namespace tovrin
