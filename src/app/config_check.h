// `tovrin --check-config`: the configuration file read as a run reads it and
// each of its mistakes printed, without the clipboard, and without creating,
// writing or logging anything.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "platform/local_files.h"
#include "platform/desktop.h"

namespace tovrin {

// Prints to `out` each key that is not a setting (a warning), then each
// mistake (as configProblemLines words it), or
// "OK: <file>" for a file that reads as written, or "<file>: no
// configuration file; defaults apply" when there is none. Returns the exit
// status: 0 for a file without mistakes or no file, 1 otherwise (a value
// moved into its range included). With a browser to read cookies from
// (`cookiesFromBrowser`, else the file's setting), what it would read follows,
// and leaves the exit status alone; `desktop` tells by its clock the
// cookies that have expired, and finds the browser's profile and keyring.
int checkConfigCommand(const LocalFiles& localFiles, std::ostream& out, Desktop& desktop,
                       const std::optional<std::string>& cookiesFromBrowser = std::nullopt);

}  // namespace tovrin
