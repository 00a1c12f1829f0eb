// For tests only: the parts a series download works with, built by hand
// around a fresh temporary folder: the settings, a FakeDesktop (its Trash a
// folder in there, its conversion workers unconfined worker programs), a
// real log file and a real Downloader.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/conversion_worker.h"
#include "platform/fake_desktop.h"
#include "serial/series_settings.h"
#include "serial/series_tools.h"

namespace tovrin {

class TestSeries {
 public:
  TestSeries() : dir_(makeTempDir()) {
    desktop.workerCommand = {TOVRIN_UNCONFINED_WORKER_BINARY};
    desktop.trashFolder = dir_ / "Trash";
    config.downloadSave.directory = Url::fromFilePath(dir_ / "dl", true);
    config.convertable.auto_ = false;
    config.downloader.timeoutInterval = 5;
    config.downloader.tryCountLimit = 2;
    // One request at a time, so that the server sees the walk's own order;
    // the parallel walk's tests ask for more.
    config.downloader.parallelRequests = 1;
  }
  ~TestSeries() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TestSeries(const TestSeries&) = delete;
  TestSeries& operator=(const TestSeries&) = delete;

  // Builds the downloader from config.downloader; call after editing it.
  Downloader& withDownloader() {
    downloader = std::make_unique<Downloader>(config.downloader, stop, desktop.clock());
    return *downloader;
  }
  // What a series is given, with a downloader built if there is none yet,
  // and the settings taken from `config` and `convertDuringWalk` as they
  // stand (the series given them before see the new ones too).
  SeriesTools tools() {
    if (!downloader) withDownloader();
    settings = seriesSettings(config, convertDuringWalk);
    return {settings, *downloader, *converter, log, desktop, progress, folderTime, stop};
  }

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path downloadDirectory() const { return dir_ / "dl"; }

  // Each log record as "<category>,<message>", without its time.
  std::vector<std::string> logRecords() const {
    std::vector<std::string> records;
    std::ifstream in(dir_ / "test.log");
    for (std::string line; std::getline(in, line);) {
      size_t comma = line.find(',');
      records.push_back(comma == std::string::npos ? line : line.substr(comma + 1));
    }
    return records;
  }

 private:
  static std::filesystem::path makeTempDir() {
    char pattern[] = "/tmp/tovrin_serial_XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }

  std::filesystem::path dir_;  // first: the members below use it

 public:
  Config config;
  // The run's stop, which a test's child process asks through a signal;
  // before the downloader, which holds it.
  StopSource stopSource;
  RunStop stop = stopSource.stop();
  FakeDesktop desktop;
  DateFormatter logTime{"yyyy-MM-dd HH:mm:ss ZZZZ"};
  DateFormatter folderTime{"yyMMddHHmmssSSS"};
  ActivityLog log{dir_ / "test.log", ",", 4000, logTime, desktop};
  std::unique_ptr<Downloader> downloader;
  std::unique_ptr<ImgDataFormatConverter> converter =
      std::make_unique<ImgDataFormatConverter>(0.7f, 80.0f, true);
  bool convertDuringWalk = true;
  SeriesSettings settings;  // made by tools()
  ProgressReporter* progress = nullptr;
};

}  // namespace tovrin
