// SIGINT, SIGTERM, SIGHUP and SIGQUIT as a request to stop, and the
// progress notification's stop button as the same request from another
// thread. The request is one stop source: its token is what the jobs that
// can block are handed, and a wait on it returns as soon as a stop is asked
// for. The signal handler itself only writes a byte that a thread of its
// own turns into the request (a handler may do no more).
#pragma once

#include <stop_token>

namespace tovrin {

void installInterruptHandlers();
bool interruptRequested();
int interruptSignal();  // the signal received, 0 if none; SIGTERM for the button

// The run's stop request as a value: stop_requested() once a signal
// above has been handled or stopRequest() called.
std::stop_token stopToken();

// A stop asked for from the desktop, from any thread: handled exactly as
// SIGTERM is, and the run may say that it stopped.
void stopRequest();
// Whether the stop came from the desktop rather than from a signal.
bool stopRequestedFromDesktop();

}  // namespace tovrin
