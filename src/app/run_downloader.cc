#include "app/run_downloader.h"

#include <string>
#include <string_view>

#include "catalogue/messages.h"
#include "config/secret_files.h"

namespace tovrin {
namespace {

void loadCookies(Downloader& downloader, const std::string& setting, const ActivityLog& log) {
  if (setting.empty()) return;
  std::filesystem::path file = cookiesFilePath(setting);
  try {
    downloader.loadCookiesFile(file);
  } catch (const Error& e) {  // the file gave no cookies
    log.log_addMessage(LogCategory::failure,
                       logText::kCookiesFileUnusable + e.description() + separator::kOpenParen +
                           file.string() + separator::kCloseParen,
                       /*popError=*/false);
  }
}

void warnIfReadableByOthers(const Config& config, const std::filesystem::path& configFile,
                            const ActivityLog& log) {
  std::string files;
  for (const std::filesystem::path& file : secretFilesReadableByOthers(config, configFile)) {
    files += (files.empty() ? "" : separator::kListComma) + file.string();
  }
  if (!files.empty()) {
    log.log_addMessage(LogCategory::other, logText::kReadableByOthers + files,
                       /*popError=*/false);
  }
}

}  // namespace

std::unique_ptr<Downloader> makeRunDownloader(const Config& config,
                                              const std::filesystem::path& configFile,
                                              const ActivityLog& log, const RunStop& stop,
                                              const WallClock& clock) {
  auto downloader = std::make_unique<Downloader>(config.downloader, stop, clock);
  loadCookies(*downloader, config.downloader.cookiesFile, log);
  warnIfReadableByOthers(config, configFile, log);
  return downloader;
}

}  // namespace tovrin
