// For tests only: a RunContext built by hand around a fresh temporary
// folder, with a recording Notifier, a real log file and a real Downloader.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "serial/run_context.h"
#include "platform/recording_notifier.h"

namespace tovrin {

class TestRunContext {
 public:
  TestRunContext() : dir_(makeTempDir()) {
    context.notifier = &notifier;
    context.log =
        std::make_unique<ActivityLog>(dir_ / "test.log", context.logSeparator, context.logLineMax,
                                      context.dateFormatter_log, notifier);
    context.config.downloadSave.directory = Url::fromFilePath(dir_ / "dl", true);
    context.config.convertable.auto_ = false;
    context.config.downloader.timeoutInterval = 5;
    context.config.downloader.tryCountLimit = 2;
    // One request at a time, so that the server sees the walk's own order;
    // the parallel walk's tests ask for more.
    context.config.downloader.parallelRequests = 1;
  }
  ~TestRunContext() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TestRunContext(const TestRunContext&) = delete;
  TestRunContext& operator=(const TestRunContext&) = delete;

  // Builds the downloader from config.downloader; call after editing it.
  RunContext& withDownloader() {
    context.downloader = std::make_unique<Downloader>(context.config.downloader);
    return context;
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

  RecordingNotifier notifier;
  RunContext context;

 private:
  static std::filesystem::path makeTempDir() {
    char pattern[] = "/tmp/tovrin_serial_XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }

  std::filesystem::path dir_;
};

}  // namespace tovrin
