/*
 * Turns the configuration file into the settings a run goes on with, falling back to defaults when
 * there is no file or it cannot be used. Reading comes first and only fills a result with a state,
 * the settings and any problems. Start-up then logs those problems and, for a missing file alone,
 * writes the defaults out. The same result can also be turned into lines for a terminal.
 */
#include "config/config_init.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "catalogue/messages.h"
#include "config/config_json.h"
#include "fileio/locked_file.h"
#include "platform/desktop_dir.h"
#include "text/bytes.h"
#include "text/safe_text.h"
#include "text/text.h"

namespace tovrin {
namespace {

void logProblems(const ConfigFileReading& reading, const ActivityLog& log) {
  if (reading.state == ConfigFileReading::State::unusable) {
    log.log_addMessage(LogCategory::unexpected, logText::kConfigUnreadable + reading.failure,
                       /*popError=*/false);
  }
  for (const ConfigClamp& clamp : reading.clamped) {
    log.log_addMessage(LogCategory::unexpected, logText::kConfigClamped + clamp.plainWords(),
                       /*popError=*/false);
  }
}

// A failed write ends in a notification, so the run carries on with the defaults it already holds
// in memory.
void saveDefaults(const Config& config, const std::filesystem::path& file,
                  const JsonEncoder& jsonEncoder, Notifier& notifier) {
  try {
    fileWriteWithLock(file, toBytes(configToJson(config, jsonEncoder)), /*addMode=*/false);
  } catch (const std::exception&) {
    notifier.notificationOpen(std::string(notice::kConfigSaveFailed));
  }
}

}  // namespace

Url defaultDownloadDirectory(const std::string& executableName) {
  std::filesystem::path desktop;
  if (auto xdgDesktop = userDesktopDirectory()) {
    desktop = *xdgDesktop;
  } else {
    std::filesystem::path home = userHomeDirectory();
    // With no known home the root stands in, which keeps the path absolute for the file URL: for
    // an executable "tool", "/Desktop/tool_dl".
    desktop = (home.empty() ? std::filesystem::path("/") : home) / "Desktop";
  }
  return Url::fromFilePath(desktop / (executableName + "_dl"), /*isDirectory=*/true);
}

Config defaultConfig(const std::string& executableName) {
  Config config;  // the record's own initialisers are the defaults
  // Lower-cased here as well as after decoding, so both sources of settings give extensions in the
  // same form.
  for (std::string& ext : config.downloadTarget.exts) ext = toLowerUnicode(ext);
  config.downloadSave.directory = defaultDownloadDirectory(executableName);
  return config;
}

ConfigFileReading readConfigFile(const LocalFiles& localFiles) {
  using State = ConfigFileReading::State;
  ConfigFileReading reading;
  std::error_code ec;
  // With an error code this check returns false on failure instead of throwing; the state then
  // keeps its initial value, absent.
  if (!std::filesystem::exists(localFiles.configFile, ec)) {
    reading.config = defaultConfig(localFiles.executableName);
    return reading;
  }
  try {
    ConfigReading decoded = readConfigJson(toString(fileReadWithLock(localFiles.configFile)));
    reading.state = State::usable;
    reading.config = std::move(decoded.config);
    reading.clamped = std::move(decoded.clamped);
    for (std::string& ext : reading.config.downloadTarget.exts) ext = toLowerUnicode(ext);
    return reading;
  } catch (const ConfigDecodeError& e) {
    // Handlers are tried in order, so this one must precede the general one: only a
    // ConfigDecodeError brings its own plain words.
    reading.failure = e.what();
    reading.failureInPlainWords = e.plainWords();
  } catch (const std::exception& e) {
    reading.failure = e.what();
    reading.failureInPlainWords = fillIn(configWords::kUnreadable, {e.what()});
  }
  reading.state = State::unusable;
  // Both handlers end up here, and the defaults replace whatever the failed attempt left in the
  // settings.
  reading.config = defaultConfig(localFiles.executableName);
  return reading;
}

std::vector<std::string> configProblemLines(const ConfigFileReading& reading,
                                            const std::filesystem::path& configFile) {
  const std::string lead = configFile.string() + ": ";
  std::vector<std::string> lines;
  if (reading.state == ConfigFileReading::State::unusable) {
    lines.push_back(lead + reading.failureInPlainWords + configWords::kWholeFileIgnored);
  }
  // Clamps are stored only once decoding has succeeded, so a file that fails to decode yields just
  // the line above.
  for (const ConfigClamp& clamp : reading.clamped) lines.push_back(lead + clamp.plainWords());
  // The file's own text (a directory, a parser's excerpt) reaches a terminal.
  for (std::string& line : lines) line = displayText(line, /*keepLineFeeds=*/false);
  return lines;
}

ConfigFileReading configInit(const LocalFiles& localFiles, const JsonEncoder& jsonEncoder,
                             const ActivityLog& log, Notifier& notifier) {
  ConfigFileReading reading = readConfigFile(localFiles);
  logProblems(reading, log);
  // An unusable file is not overwritten, since that would destroy the user's own edits along with
  // the mistake.
  if (reading.state == ConfigFileReading::State::absent) {
    saveDefaults(reading.config, localFiles.configFile, jsonEncoder, notifier);
  }
  return reading;
}

}  // namespace tovrin
