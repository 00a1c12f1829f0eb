// The program's file locations, derived once from the executable's own path:
// its name and the configuration, log and queue files beside it.
#pragma once

#include <filesystem>
#include <string>

namespace tovrin {

struct LocalUrl {
  std::string executableName;  // file name without extension, links resolved
  std::filesystem::path configFile;  // <dir>/<name>_config.json
  std::filesystem::path logFile;  // <dir>/<name>.log
  std::filesystem::path queueFile;  // <dir>/<name>_que.txt
};

// `argv0` relative to the current directory when not absolute; every
// symbolic link resolved.
LocalUrl localUrlFromExecutablePath(const std::filesystem::path& argv0);

}  // namespace tovrin
