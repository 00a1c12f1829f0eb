// SIGINT, SIGTERM, SIGHUP and SIGQUIT as a request to stop: the handler only
// sets a flag that the series walk, the conversion pass, the downloader and
// the driver poll.
#pragma once

namespace tovrin {

void installInterruptHandlers();
bool interruptRequested();
int interruptSignal();  // the signal received, 0 if none

}  // namespace tovrin
