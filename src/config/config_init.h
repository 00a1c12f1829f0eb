// Loading the run's configuration at start-up: the file (beside the
// executable or in the XDG configuration folder, see platform/local_files.h)
// when it reads, otherwise the defaults, which are saved as the
// new file when none existed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "address/url.h"
#include "config/config.h"
#include "config/config_json.h"
#include "json/json_encoder.h"
#include "log/activity_log.h"
#include "platform/local_files.h"
#include "platform/notifier.h"

namespace tovrin {

// The folder executableName + "_dl" in the user's desktop folder (the XDG
// desktop folder, else ~/Desktop), as a folder URL ending in "/".
Url defaultDownloadDirectory(const std::string& executableName);

// Every field at its default, `directory` from defaultDownloadDirectory.
Config defaultConfig(const std::string& executableName);

// The configuration file as a run reads it: what the run goes on with, and
// what was wrong with the file.
struct ConfigFileReading {
  enum class State {
    absent,    // no file: the defaults
    usable,    // the file's values, perhaps with some moved into their range
    unusable,  // cannot be read or decoded: the defaults, the file left alone
  };
  State state = State::absent;
  Config config;                     // `exts` lower-cased
  std::vector<ConfigClamp> clamped;  // usable: values read as the nearest allowed
  std::string failure;               // unusable: the error's description, as logged
  std::string failureInPlainWords;   // unusable: the same for the person editing the file

  // Whether the file has nothing to report: absent, or usable as written.
  bool clean() const { return state != State::unusable && clamped.empty(); }
};

// Reads localFiles.configFile. Creates, writes and logs nothing; never throws.
ConfigFileReading readConfigFile(const LocalFiles& localFiles);

// Each mistake of `reading` in plain words, one a line, led by the file's
// path: why the file is not used, or each value moved into its range.
// Control characters and invalid UTF-8 are replaced, so a line is safe to
// print on a terminal.
std::vector<std::string> configProblemLines(const ConfigFileReading& reading,
                                            const std::filesystem::path& configFile);

// Never throws. An unreadable or undecodable file is logged (category
// unexpected) and the defaults are used; each value moved into its range is
// logged the same way; a missing file is created with the defaults, and a
// failed save is shown as a notification.
ConfigFileReading configInit(const LocalFiles& localFiles, const JsonEncoder& jsonEncoder,
                             const ActivityLog& log, Notifier& notifier);

}  // namespace tovrin
