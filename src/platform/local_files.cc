#include "platform/local_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/desktop_dir.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

// The path with every symbolic link resolved, or made absolute and normal
// when it cannot be resolved.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  fs::path canonical = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : canonical;
}

bool isExecutableFile(const fs::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// The first folder of `searchPath` holding an executable `name`, as execvp
// finds it; an empty entry is the current folder.
fs::path searchedExecutable(const fs::path& name, std::string_view searchPath) {
  while (true) {
    size_t colon = searchPath.find(':');
    std::string_view entry = searchPath.substr(0, colon);
    fs::path candidate = (entry.empty() ? fs::path(".") : fs::path(entry)) / name;
    if (isExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return name;
    searchPath.remove_prefix(colon + 1);
  }
}

// Creates `dir` and its missing parents with mode 0700. A failure shows
// later, when the files inside cannot be made.
void createPrivateDirectories(const fs::path& dir) {
  fs::path partial;
  for (const fs::path& part : dir) {
    partial /= part;
    mkdir(partial.c_str(), 0700);
  }
}

LocalFiles locationsIn(const std::string& name, const fs::path& configDir,
                       const fs::path& stateDir) {
  return LocalFiles{
      .executableName = name,
      .configFile = configDir / (name + "_config.json"),
      .logFile = stateDir / (name + ".log"),
      .queueFile = stateDir / (name + "_que.txt"),
  };
}

}  // namespace

fs::path executablePathFromArgv0(const fs::path& argv0, const std::string& searchPath) {
  const bool bareName = argv0.native().find('/') == std::string::npos;
  return resolved(bareName ? searchedExecutable(argv0, searchPath) : argv0);
}

LocalFiles localFilesFromExecutablePath(const fs::path& argv0, bool createFolders) {
  const char* searchPath = std::getenv("PATH");
  // The shell's own default when PATH is unset.
  fs::path executable =
      executablePathFromArgv0(argv0, searchPath ? searchPath : "/usr/local/bin:/usr/bin:/bin");
  fs::path directory = executable.parent_path();
  // stem(): the name without the text from its last dot on; a leading dot
  // alone (".tovrin") is part of the name, not an extension.
  std::string name = executable.filename().stem().string();
  if (access(directory.c_str(), W_OK) == 0) return locationsIn(name, directory, directory);

  fs::path configDir = userConfigHome() / name;
  fs::path stateDir = xdgBaseDirectory("XDG_STATE_HOME", fs::path(".local") / "state") / name;
  if (createFolders) {
    createPrivateDirectories(configDir);
    createPrivateDirectories(stateDir);
  }
  return locationsIn(name, configDir, stateDir);
}

}  // namespace tovrin
