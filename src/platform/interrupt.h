// SIGINT, SIGTERM, SIGHUP and SIGQUIT as a request to stop: the handler only
// sets a flag that the series walk, the conversion pass, the downloader and
// the driver poll. The progress notification's stop button asks for the
// same stop from another thread.
#pragma once

namespace tovrin {

void installInterruptHandlers();
bool interruptRequested();
int interruptSignal();  // the signal received, 0 if none; SIGTERM for the button

// A stop asked for from the desktop, from any thread: handled exactly as
// SIGTERM is, and the run may say that it stopped.
void stopRequest();
// Whether the stop came from the desktop rather than from a signal.
bool stopRequestedFromDesktop();

}  // namespace tovrin
