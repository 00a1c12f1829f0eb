/*
 * Prints what is wrong with the configuration file, then what the chosen browser's cookies would
 * give; the exit status comes from the file's part alone.
 */
#include "app/config_check.h"

#include <string>

#include "app/browser_cookie_feed.h"
#include "catalogue/messages.h"
#include "config/config_init.h"
#include "config/unknown_keys.h"

namespace tovrin {

namespace {

int printFileCheck(const LocalFiles& localFiles, const ConfigFileReading& reading,
                   std::ostream& out) {
  const std::string file = localFiles.configFile.string();
  // Settled first, so the file's keys are looked up only when there is a file.
  if (reading.state == ConfigFileReading::State::absent) {
    out << fillIn(terminal::kNoConfigFile, {file}) << "\n";
    return 0;
  }
  // Keys no setting reads are warnings: a newer version's keys still pass.
  for (const std::string& line : unknownKeyLines(localFiles.configFile)) out << line << "\n";
  // Unknown keys do not count here: their lines can precede the OK line, with status 0.
  if (reading.clean()) {
    out << fillIn(terminal::kConfigOk, {file}) << "\n";
    return 0;
  }
  for (const std::string& line : configProblemLines(reading, localFiles.configFile)) {
    out << line << "\n";
  }
  return 1;
}

}  // namespace

int checkConfigCommand(const LocalFiles& localFiles, std::ostream& out, Desktop& desktop,
                       const std::optional<std::string>& cookiesFromBrowser) {
  const ConfigFileReading reading = readConfigFile(localFiles);
  const int status = printFileCheck(localFiles, reading, out);
  // Only nullopt falls back to the setting; an option given as empty text replaces it and skips
  // the browser check.
  const std::string browser =
      cookiesFromBrowser.value_or(reading.config.downloader.cookiesFromBrowser);
  if (!browser.empty()) printBrowserCookiesCheck(browser, desktop, out);
  return status;
}

}  // namespace tovrin
