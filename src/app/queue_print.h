// `tovrin --queue`: the queue file listed for a person or a script, without
// taking any part in the hand-over.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "queue/queue_listing.h"

namespace tovrin {

// The working run first (terminal::kWorkingProcess, its pid, the address in
// progress), then the waiting addresses, one a line; passwords masked and
// control characters escaped.
std::string queueListingText(const QueueListing& listing);

// Prints the listing of `queueFile` to `out`, or to `err` why it cannot be
// read, led by `programName`. Returns the exit status: 0, or 1 for a file
// that cannot be read.
int printQueueCommand(const std::string& programName, const std::filesystem::path& queueFile,
                      std::ostream& out, std::ostream& err);

}  // namespace tovrin
