#include "app/download_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/messages.h"
#include "config/config_init.h"
#include "config/config_json.h"
#include "imaging/conversion_worker.h"
#include "imaging/test_images.h"
#include "json/json_encoder.h"
#include "net/test_http_server.h"
#include "platform/date_formatter.h"
#include "platform/fake_desktop.h"
#include "platform/local_files.h"
#include "platform/test_support.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace testing_images;

// Whole runs on the fake desktop: the address from its clipboard, the
// series from a real HTTP server on 127.0.0.1, the pages converted by
// unconfined worker programs. No X server, bus or Trash is
// touched. The program's copy is a path in a folder of its own, with its
// configuration file beside it.
class DownloadRun : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_.workerCommand = {TOVRIN_UNCONFINED_WORKER_BINARY};
    desktop_.trashFolder = app_ / "Trash";
    config_ = defaultConfig("tovrin");
    config_.downloadSave.directory = Url::fromFilePath(app_ / "dl", true);
    config_.downloadTarget.numRange_min = 1;
    config_.convertable.auto_ = true;
    config_.convertable.force = "webp";
    config_.downloader.tryCountLimit = 1;
  }

  RunEnd run() {
    std::ofstream(localFiles().configFile) << configToJson(config_, JsonEncoder());
    const std::string argv0 = (app_ / "tovrin").string();
    return downloadRun(parseCommandLine({argv0}), argv0, std::nullopt, desktop_, stop_);
  }

  LocalFiles localFiles() const { return localFilesFromExecutablePath(app_ / "tovrin"); }

  // Each log record as "<time>|<category>|<message>".
  std::vector<std::string> logRecords() const {
    std::vector<std::string> records;
    std::ifstream in(localFiles().logFile);
    for (std::string line; std::getline(in, line);) {
      const size_t first = line.find(',');
      const size_t second = line.find(',', first + 1);
      records.push_back(line.substr(0, first) + "|" + line.substr(first + 1, second - first - 1) +
                        "|" + line.substr(second + 1));
    }
    return records;
  }

  std::vector<std::string> namesIn(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir app_;
  TestHttpServer server_;
  FakeDesktop desktop_;
  StopSource stop_;
  Config config_;
};

TEST_F(DownloadRun, DownloadsConvertsAndTrashesASeriesAndSaysSo) {
  const fs::path picture = app_ / "picture.jpg";
  ASSERT_TRUE(imageMagick({"-size", "32x24", "gradient:orange-purple"}, picture));
  const Bytes jpeg = readFileBytes(picture);
  for (const char* name : {"book/p3.jpg", "book/p1.jpg"})
    server_.writeFile(name, std::string(jpeg.begin(), jpeg.end()));
  server_.writeFile("book/p2.jpg", "\xFF\xD8\xFF but no picture after it");
  const std::string copied = server_.url("/book/p3.jpg");
  desktop_.clipboard = "some text\n" + copied + "\n";

  EXPECT_EQ(run(), RunEnd::finishedWithFailures);
  EXPECT_EQ(desktop_.notifications.messages,
            (std::vector<std::string>{
                notice::kDownloadStarting,
                std::string(notice::kDoneWithFailures) + "\n" + notice::kConvertFailureQty + "1"}));
  // The folder is named by the desktop's clock.
  const std::string time = DateFormatter("yyMMddHHmmssSSS").string(desktop_.time);
  ASSERT_EQ(namesIn(app_ / "dl").size(), 1u);
  const fs::path folder = app_ / "dl" / namesIn(app_ / "dl")[0];
  EXPECT_TRUE(folder.filename().string().starts_with("_" + time + "_")) << folder;
  EXPECT_EQ(desktop_.notifications.closingFolders, std::vector<fs::path>{folder});
  EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"p001.webp", "p002.jpg", "p003.webp"}));
  EXPECT_EQ(identify(folder / "p003.webp"), "WEBP 32 24\n");
  // The originals in the series' order; the one that failed stays.
  EXPECT_EQ(desktop_.trashed, (std::vector<fs::path>{folder / "p003.jpg", folder / "p001.jpg"}));
  EXPECT_EQ(namesIn(app_ / "Trash"), (std::vector<std::string>{"p001.jpg", "p003.jpg"}));

  const std::string stamp = DateFormatter("yyyy-MM-dd HH:mm:ss ZZZZ").string(desktop_.time);
  const std::vector<std::string> records = logRecords();
  ASSERT_EQ(records.size(), 2u);
  for (const std::string& record : records) EXPECT_TRUE(record.starts_with(stamp + "|")) << record;
  EXPECT_TRUE(records[0].starts_with(stamp + "|想定外|形式変換でエラーした。")) << records[0];
  EXPECT_TRUE(records[0].ends_with("：" + Url::fromFilePath(folder / "p002.jpg", false).text()))
      << records[0];
  EXPECT_EQ(records[1], stamp + "|状況|連番のダウンロードを終えた。：" + copied);
  // Nothing waits in the queue, and no run holds it.
  const nlohmann::json queue =
      nlohmann::json::parse(testing::readWholeFile(localFiles().queueFile));
  EXPECT_TRUE(queue.at("webImgUrls").empty()) << queue;
  EXPECT_TRUE(queue.at("worker").contains("not_acquired")) << queue;
}

// A run that cannot start its work says why, and touches no server.
TEST_F(DownloadRun, ARunWithoutAnAddressEndsWithItsReason) {
  struct Case {
    std::string name;
    bool toolFound;
    std::optional<std::string> clipboard;
    std::string notification;
    RunEnd end;
    std::string errorText;  // on standard error too: a launcher's log is looked at
  };
  const std::vector<Case> cases = {
      {"no clipboard tool", false, std::nullopt, notice::kNoClipboardTool, RunEnd::failed,
       std::string(notice::kNoClipboardTool) + "\n"},
      {"an empty clipboard", true, std::nullopt, notice::kNoUrl, RunEnd::noAddress, ""},
      {"no address", true, "just words", notice::kNoUrl, RunEnd::noAddress, ""},
      {"no image address", true, server_.url("/book/index.html"), notice::kNoImageUrl,
       RunEnd::noAddress, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_.notifications.messages.clear();
    desktop_.errorText.clear();
    desktop_.clipboardToolFound = c.toolFound;
    desktop_.clipboard = c.clipboard;

    EXPECT_EQ(run(), c.end);
    EXPECT_EQ(desktop_.errorText, c.errorText);
    EXPECT_EQ(desktop_.notifications.messages, std::vector<std::string>{c.notification});
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(fs::exists(app_ / "dl"));
    EXPECT_EQ(desktop_.workersStarted, 0);
  }
}

// The configuration file's mistakes go to standard error only when it is a
// terminal; the log has them for every other run.
TEST_F(DownloadRun, ConfigurationMistakesAreShownOnATerminalOnly) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    desktop_.errorTerminal = terminal;
    desktop_.errorText.clear();
    desktop_.clipboard = std::nullopt;
    nlohmann::json file = nlohmann::json::parse(configToJson(config_, JsonEncoder()));
    file["noSuchSetting"] = 1;
    std::ofstream(localFiles().configFile) << file.dump();
    const std::string argv0 = (app_ / "tovrin").string();
    EXPECT_EQ(downloadRun(parseCommandLine({argv0}), argv0, std::nullopt, desktop_, stop_),
              RunEnd::noAddress);
    if (terminal) {
      EXPECT_TRUE(desktop_.errorText.starts_with("tovrin: ")) << desktop_.errorText;
      EXPECT_NE(desktop_.errorText.find("noSuchSetting"), std::string::npos) << desktop_.errorText;
    } else {
      EXPECT_EQ(desktop_.errorText, "");
    }
  }
}

// The run's end as the process's exit status: a run from the clipboard (a
// shortcut's) fails only when it could not work at all.
TEST(RunEndStatus, FollowsTheEndAndWhereTheAddressesCameFrom) {
  struct Case {
    RunEnd end;
    int fromClipboard;
    int fromOperands;
  };
  const Case cases[] = {
      {RunEnd::finished, 0, 0},
      {RunEnd::finishedWithFailures, 0, kExitFailures},
      {RunEnd::noAddress, 0, kExitUsage},
      {RunEnd::failed, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.end));
    EXPECT_EQ(exitStatus(c.end, true), c.fromClipboard);
    EXPECT_EQ(exitStatus(c.end, false), c.fromOperands);
  }
}

}  // namespace
}  // namespace tovrin
