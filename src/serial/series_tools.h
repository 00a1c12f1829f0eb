// What the download of a series works with: the run-wide parts the
// start-up builds once, each job given exactly the ones it uses. None of
// them changes while a series uses it, but for the downloader's per-walk
// settings.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "imaging/img_data_format_converter.h"
#include "log/activity_log.h"
#include "net/downloader.h"
#include "platform/date_formatter.h"
#include "platform/desktop.h"
#include "platform/interrupt.h"
#include "platform/progress.h"

namespace tovrin {

// What converting a series uses.
struct ConversionTools {
  const Config::Convertable& convertable;
  const std::vector<std::string>& exts;     // the configured extensions, in order
  const ImgDataFormatConverter& converter;  // qualities, normalisation, threads
  // With the target known before the walk, pages convert while it goes on;
  // off, every page converts after it.
  bool duringWalk;
  const ActivityLog& log;
  Desktop& desktop;            // workers, the Trash, notifications
  ProgressReporter* progress;  // null: no progress shown
  RunStop stop;                // ends the pass between files, and its workers
};

// What downloading a series uses.
struct SeriesTools {
  const Config& config;
  Downloader& downloader;
  const ImgDataFormatConverter& converter;
  bool convertDuringWalk;
  const ActivityLog& log;
  Desktop& desktop;
  ProgressReporter* progress;
  const DateFormatter& folderTime;  // names a time-stamped series folder
  RunStop stop;                     // ends the walk and the conversion

  ConversionTools conversionTools() const {
    return {config.convertable,
            config.downloadTarget.exts,
            converter,
            convertDuringWalk,
            log,
            desktop,
            progress,
            stop};
  }
};

}  // namespace tovrin
