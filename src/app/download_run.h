// A download run from its command line to its end: builds the run's parts
// in a fixed order, each with exactly what it uses, takes the addresses
// from the operands or the clipboard, hands them to the driver and returns
// how the run ended. The clipboard, notifications, the Trash, conversion
// workers, the clock and standard error it reaches through `desktop`; its
// own files are where LocalFiles says.
#pragma once

#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/run_end.h"
#include "platform/desktop.h"
#include "platform/interrupt.h"

namespace tovrin {

// `argv0` locates the configuration, log and queue files (local_files.h);
// `operandAddresses`, the text of the operands, is read instead of the
// clipboard when given. `stop` is the run's one stop source: the jobs that
// can block are handed its token, and the progress notification's stop
// button asks it. `convertDuringWalk` off converts every page after its
// series' walk (tests and benchmarks compare the two).
RunEnd downloadRun(const CommandLine& line, const std::string& argv0,
                   const std::optional<std::string>& operandAddresses, Desktop& desktop,
                   StopSource& stop, bool convertDuringWalk = true);

}  // namespace tovrin
