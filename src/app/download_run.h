// A download run from its command line to its end: builds the run's parts
// in a fixed order, each with exactly what it uses, takes the addresses
// from the operands or the clipboard, and hands them to the driver.
// Everything it asks of the desktop and the kernel goes through `desktop`.
#pragma once

#include <optional>
#include <string>

#include "app/command_line.h"
#include "platform/desktop.h"

namespace tovrin {

// Exit statuses beyond 0 and 1, for runs given their addresses on the
// command line.
inline constexpr int kExitUsage = 2;     // a usage error, or no usable address
inline constexpr int kExitFailures = 3;  // files failed to download, save or convert

struct DownloadRunEnd {
  int status = 0;
  // A stop request ended it: the caller ends the process by its signal.
  bool interrupted = false;
};

// `argv0` locates the configuration, log and queue files (local_files.h);
// `operandAddresses`, the text of the operands, is read instead of the
// clipboard when given. `convertDuringWalk` off converts every page after
// its series' walk (tests and benchmarks compare the two).
DownloadRunEnd downloadRun(const CommandLine& line, const std::string& argv0,
                           const std::optional<std::string>& operandAddresses, Desktop& desktop,
                           bool convertDuringWalk = true);

}  // namespace tovrin
