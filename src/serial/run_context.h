// The run-wide objects, built once by the start-up sequence in this order
// and passed down. Only the downloader changes afterwards: each series walk
// sets its wait callback and its number of requests in flight.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "address/url.h"
#include "config/config.h"
#include "imaging/img_data_format_converter.h"
#include "json/json_encoder.h"
#include "log/activity_log.h"
#include "net/downloader.h"
#include "platform/date_formatter.h"
#include "platform/local_files.h"
#include "platform/notifier.h"
#include "platform/progress.h"

namespace tovrin {

struct RunContext {
  std::int64_t logLineMax = 4000;
  std::string logSeparator = ",";
  LocalFiles localFiles;
  JsonEncoder jsonEncoder;
  DateFormatter dateFormatter_log{"yyyy-MM-dd HH:mm:ss ZZZZ"};
  DateFormatter dateFormatter_downloadFolder{"yyMMddHHmmssSSS"};
  Notifier* notifier = nullptr;
  std::unique_ptr<ActivityLog> log;
  Config config;
  std::vector<Url> webImgUrls;
  std::unique_ptr<Downloader> downloader;
  std::unique_ptr<ImgDataFormatConverter> imgDataFormatConverter;
  // The program and arguments that start a sandboxed conversion worker;
  // empty: the conversion pass converts in this process (unit tests).
  std::vector<std::string> conversionWorkerCommand;
  // Whether a walk whose target is known converts its pages as they are
  // saved; off, every page is converted after the walk.
  bool convertDuringWalk = true;
  // Only when standard error is a terminal or the progress is shown as a
  // notification.
  std::unique_ptr<ProgressReporter> progress;
  // Called with a series' address before it is downloaded (the browser's
  // cookies are read again then); may be empty.
  std::function<void(const Url& url)> seriesStarting;

  void notificationOpen(const std::string& message) const { notifier->notificationOpen(message); }
  void log_addMessage(LogCategory category, std::string_view message, bool popError) const {
    log->log_addMessage(category, message, popError);
  }
};

}  // namespace tovrin
