// The program's file locations, decided once at start-up from the path by
// which the executable was started: its name, and the configuration, log and
// queue files. They lie beside the executable when the user may write into
// its folder, else in the user's XDG configuration and state folders.
#pragma once

#include <filesystem>
#include <string>

namespace tovrin {

struct LocalFiles {
  std::string executableName;  // file name without extension, links resolved
  std::filesystem::path configFile;  // <dir>/<name>_config.json
  std::filesystem::path logFile;  // <dir>/<name>.log
  std::filesystem::path queueFile;  // <dir>/<name>_que.txt
};

// The executable `argv0` names, every symbolic link resolved. A path holding
// a "/" is taken relative to the current folder; a bare name is looked up in
// the folders of `searchPath` (a PATH value) as the shell does, and stays in
// the current folder when no folder holds an executable of that name.
std::filesystem::path executablePathFromArgv0(const std::filesystem::path& argv0,
                                              const std::string& searchPath);

// The locations for the executable `argv0` names, $PATH searched for a bare
// name. When the user cannot write into the executable's folder (a system
// install) the configuration goes to $XDG_CONFIG_HOME/<name>/ (default
// ~/.config) and the log and queue to $XDG_STATE_HOME/<name>/ (default
// ~/.local/state); missing folders there are created with mode 0700 unless
// `createFolders` is false (a run that only reads). The same user always
// gets the same answer, so concurrent runs share the files.
LocalFiles localFilesFromExecutablePath(const std::filesystem::path& argv0,
                                    bool createFolders = true);

}  // namespace tovrin
