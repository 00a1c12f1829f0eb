// What the download of a series works with: the run-wide parts the
// start-up builds once, and each job's own settings. None of them changes
// while a series uses it, but for the downloader's wait callback, which a
// series sets for its walk.
#pragma once

#include "imaging/img_data_format_converter.h"
#include "log/activity_log.h"
#include "net/downloader.h"
#include "platform/date_formatter.h"
#include "platform/desktop.h"
#include "platform/interrupt.h"
#include "platform/progress.h"
#include "serial/series_settings.h"

namespace tovrin {

// What converting a series uses.
struct ConversionTools {
  const ConversionSettings& settings;
  const ImgDataFormatConverter& converter;  // qualities, normalisation, threads
  const ActivityLog& log;
  Desktop& desktop;            // workers, the Trash, notifications
  ProgressReporter* progress;  // null: no progress shown
  RunStop stop;                // ends the pass between files, and its workers
};

// What downloading a series uses.
struct SeriesTools {
  const SeriesSettings& settings;
  Downloader& downloader;
  const ImgDataFormatConverter& converter;
  const ActivityLog& log;
  Desktop& desktop;
  ProgressReporter* progress;
  const DateFormatter& folderTime;  // names a time-stamped series folder
  RunStop stop;                     // ends the walk and the conversion

  ConversionTools conversionTools() const {
    return {settings.conversion, converter, log, desktop, progress, stop};
  }
};

}  // namespace tovrin
