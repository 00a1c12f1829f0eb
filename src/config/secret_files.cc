/*
 * Checks permission bits through stat and lists the secret-holding files that are too widely
 * readable, with the cookies setting turned into a real path before it is checked.
 */
#include "config/secret_files.h"

#include <sys/stat.h>

#include "platform/desktop_dir.h"

namespace tovrin {
namespace {

// One of the two bits is enough, so 0640 and 0604 both count. A failed stat gives false.
bool readableByOthers(const std::filesystem::path& file) {
  struct stat status {};
  return stat(file.c_str(), &status) == 0 && (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace

std::filesystem::path cookiesFilePath(std::string_view setting) {
  if (setting.starts_with("~/")) return userHomeDirectory() / setting.substr(2);
  return setting;
}

std::vector<std::filesystem::path> secretFilesReadableByOthers(
    const Config& config, const std::filesystem::path& configFile) {
  const Config::Downloader& d = config.downloader;
  std::vector<std::filesystem::path> files;
  if (d.headers.empty() && d.cookiesFile.empty()) return files;
  if (readableByOthers(configFile)) files.push_back(configFile);
  if (!d.cookiesFile.empty()) {
    std::filesystem::path cookies = cookiesFilePath(d.cookiesFile);
    if (readableByOthers(cookies)) files.push_back(cookies);
  }
  return files;
}

}  // namespace tovrin
