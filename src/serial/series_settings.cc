/*
 * Copies each job's values out of the configuration, so the result no longer depends on `config`.
 */
#include "serial/series_settings.h"

namespace tovrin {

SeriesSettings seriesSettings(const Config& config, bool convertDuringWalk) {
  const std::filesystem::path directory = config.downloadSave.directory.filePath();
  // Filled by position: the order must follow the members of `SeriesSettings`. The timestamp key
  // is negative, hence the `!`.
  return {directory,
          !config.z_developerOnly.downloadFolder_notCreateTimestampFolder,
          config.downloadTarget.numRange_max,
          config.downloadSave.file_zeroPadding,
          config.downloadSave.file_zeroPadding_digitMin,
          config.downloadSave.archive,
          config.downloadSave.archive_keepFolder,
          {directory, config.downloadTarget.numRange_min},
          {config.convertable.auto_, config.convertable.force, config.downloadTarget.exts,
           convertDuringWalk}};
}

}  // namespace tovrin
