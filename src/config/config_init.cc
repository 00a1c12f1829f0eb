#include "config/config_init.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "config/config_json.h"
#include "fileio/locked_file.h"
#include "platform/bytes.h"
#include "platform/desktop_dir.h"
#include "platform/text.h"

namespace tovrin {
namespace {

constexpr std::string_view kReadFailed = "設定ファイルは存在するが読み込み失敗。error：";
constexpr std::string_view kSaveFailed = "設定ファイルの保存が失敗しました。\n既定値で動作します。";

// The file's configuration, or nothing after logging why it cannot be used.
std::optional<Config> readConfigFile(const std::filesystem::path& file, const ActivityLog& log) {
  try {
    Config config = configFromJson(toString(fileReadWithLock(file)));
    for (std::string& ext : config.downloadTarget.exts) ext = toLowerUnicode(ext);
    return config;
  } catch (const std::exception& e) {
    log.log_addMessage(LogCategory::unexpected, std::string(kReadFailed) + e.what(),
                       /*popError=*/false);
    return std::nullopt;
  }
}

void saveDefaults(const Config& config, const std::filesystem::path& file,
                  const JsonEncoder& jsonEncoder, Notifier& notifier) {
  try {
    fileWriteWithLock(file, toBytes(configToJson(config, jsonEncoder)), /*addMode=*/false);
  } catch (const std::exception&) {
    notifier.notificationOpen(std::string(kSaveFailed));
  }
}

}  // namespace

Url defaultDownloadDirectory(const std::string& executableName) {
  std::filesystem::path desktop;
  if (auto xdgDesktop = userDesktopDirectory()) {
    desktop = *xdgDesktop;
  } else {
    std::filesystem::path home = userHomeDirectory();
    desktop = (home.empty() ? std::filesystem::path("/") : home) / "Desktop";
  }
  return Url::fromFilePath(desktop / (executableName + "_dl"), /*isDirectory=*/true);
}

Config defaultConfig(const std::string& executableName) {
  Config config;  // the record's own initialisers are the defaults
  for (std::string& ext : config.downloadTarget.exts) ext = toLowerUnicode(ext);
  config.downloadSave.directory = defaultDownloadDirectory(executableName);
  return config;
}

Config configInit(const LocalUrl& localUrl, const JsonEncoder& jsonEncoder, const ActivityLog& log,
                  Notifier& notifier) {
  std::error_code ec;
  const bool fileExists = std::filesystem::exists(localUrl.configFile, ec);
  if (fileExists) {
    if (auto config = readConfigFile(localUrl.configFile, log)) return *config;
  }
  Config config = defaultConfig(localUrl.executableName);
  if (!fileExists) saveDefaults(config, localUrl.configFile, jsonEncoder, notifier);
  return config;
}

}  // namespace tovrin
