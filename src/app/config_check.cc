#include "app/config_check.h"

#include <string>

#include "config/config_init.h"

namespace tovrin {

int checkConfigCommand(const LocalFiles& localFiles, std::ostream& out) {
  const ConfigFileReading reading = readConfigFile(localFiles);
  const std::string file = localFiles.configFile.string();
  if (reading.state == ConfigFileReading::State::absent) {
    out << file << ": no configuration file; defaults apply\n";
    return 0;
  }
  if (reading.clean()) {
    out << "OK: " << file << "\n";
    return 0;
  }
  for (const std::string& line : configProblemLines(reading, localFiles.configFile)) {
    out << line << "\n";
  }
  return 1;
}

}  // namespace tovrin
