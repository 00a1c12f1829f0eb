#include "app/run_downloader.h"

#include <string>
#include <string_view>

#include "config/secret_files.h"

namespace tovrin {
namespace {

constexpr std::string_view kCookiesFileUnusable =
    "クッキーファイルを使えません。downloader.cookiesFile：";
constexpr std::string_view kReadableByOthers = "秘密を含むファイルを他のユーザーも読めます：";

void loadCookies(Downloader& downloader, const std::string& setting, const ActivityLog& log) {
  if (setting.empty()) return;
  std::filesystem::path file = cookiesFilePath(setting);
  try {
    downloader.loadCookiesFile(file);
  } catch (const Error& e) {  // the file gave no cookies
    log.log_addMessage(LogCategory::failure,
                       std::string(kCookiesFileUnusable) + e.description() + "（" +
                           file.string() + "）",
                       /*popError=*/false);
  }
}

void warnIfReadableByOthers(const Config& config, const std::filesystem::path& configFile,
                            const ActivityLog& log) {
  std::string files;
  for (const std::filesystem::path& file : secretFilesReadableByOthers(config, configFile)) {
    files += (files.empty() ? "" : "、") + file.string();
  }
  if (!files.empty()) {
    log.log_addMessage(LogCategory::other, std::string(kReadableByOthers) + files,
                       /*popError=*/false);
  }
}

}  // namespace

std::unique_ptr<Downloader> makeRunDownloader(const Config& config,
                                              const std::filesystem::path& configFile,
                                              const ActivityLog& log) {
  auto downloader = std::make_unique<Downloader>(config.downloader);
  loadCookies(*downloader, config.downloader.cookiesFile, log);
  warnIfReadableByOthers(config, configFile, log);
  return downloader;
}

}  // namespace tovrin
