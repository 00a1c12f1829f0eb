// How a download run ended: the one status that the driver, or the run's
// start-up when it ends early, hands to the process's entry, which makes it
// the exit status or ends the process by the stop's signal.
#pragma once

namespace tovrin {

// Exit statuses beyond 0 and 1, for runs given their addresses on the
// command line.
inline constexpr int kExitUsage = 2;     // a usage error, or no usable address
inline constexpr int kExitFailures = 3;  // files failed to download, save or convert

enum class RunEnd {
  finished,              // normal end: handed over, or every URL processed
  finishedWithFailures,  // every URL processed; files failed to download, save or convert
  noAddress,             // no usable address in the operands or on the clipboard
  failed,                // the run could not start, or could not use the queue
  stopped,               // asked to stop; unstarted URLs went back to the queue
};

// The exit status of a run that was not stopped. A run started from the
// clipboard (a shortcut's) ends 0 unless it could not work at all.
inline int exitStatus(RunEnd end, bool fromClipboard) {
  switch (end) {
    case RunEnd::finishedWithFailures:
      return fromClipboard ? 0 : kExitFailures;
    case RunEnd::noAddress:
      return fromClipboard ? 0 : kExitUsage;
    case RunEnd::failed:
      return 1;
    case RunEnd::finished:
    case RunEnd::stopped:
      break;
  }
  return 0;
}

}  // namespace tovrin
