#include "platform/local_url.h"

#include <system_error>

namespace tovrin {
namespace fs = std::filesystem;

namespace {

// The path with every symbolic link resolved. A name that is not in the
// current folder (a bare command found through PATH) stays where it is.
fs::path resolvedExecutablePath(const fs::path& argv0) {
  std::error_code error;
  fs::path absolute = fs::absolute(argv0, error);
  if (error) absolute = argv0;
  fs::path resolved = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : resolved;
}

}  // namespace

LocalUrl localUrlFromExecutablePath(const fs::path& argv0) {
  fs::path executable = resolvedExecutablePath(argv0);
  fs::path directory = executable.parent_path();
  // stem(): the name without the text from its last dot on; a leading dot
  // alone (".tovrin") is part of the name, not an extension.
  std::string name = executable.filename().stem().string();
  return LocalUrl{
      .executableName = name,
      .configFile = directory / (name + "_config.json"),
      .logFile = directory / (name + ".log"),
      .queueFile = directory / (name + "_que.txt"),
  };
}

}  // namespace tovrin
