/*
 * Prints the state of a queue file: printQueueCommand reads it, queueListingText formats it, the
 * worker's line before the waiting URLs, and the result is exit status 0, or 1 when reading throws
 * an Error.
 */
#include "app/queue_print.h"

#include "catalogue/messages.h"
#include "platform/error.h"
#include "text/safe_text.h"

namespace tovrin {

std::string queueListingText(const QueueListing& listing) {
  std::string text;
  if (listing.worker) {
    text += terminal::kWorkingProcess;
    text += listing.worker->pid ? std::to_string(*listing.worker->pid) : logText::kUnknownProcessId;
    if (listing.worker->inProgress) text += separator::kColon + listing.worker->inProgress->text();
    // The newline joins after displayText, which is given the line's content alone.
    text = displayText(text, false) + "\n";
  }
  // With no worker and nothing waiting, the text stays empty.
  for (const Url& url : listing.waiting) text += displayText(url.text(), false) + "\n";
  return text;
}

int printQueueCommand(const std::string& programName, const std::filesystem::path& queueFile,
                      std::ostream& out, std::ostream& err) {
  QueueListing listing;
  try {
    listing = queueListing(queueFile);
  } catch (const Error& e) {
    err << fillIn(terminal::kQueueUnreadable,
                  {programName, displayText(queueFile.string(), false), e.description()})
        << "\n"
        << std::flush;
    return 1;
  }
  out << queueListingText(listing) << std::flush;
  return 0;
}

}  // namespace tovrin
