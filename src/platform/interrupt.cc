#include "platform/interrupt.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace tovrin {
namespace {

volatile std::sig_atomic_t receivedSignal = 0;
// Lock-free, so that the signal handler and any thread may read it.
std::atomic<bool> desktopStop = false;
static_assert(std::atomic<bool>::is_always_lock_free);

void onSignal(int signal) { receivedSignal = signal; }

}  // namespace

void installInterruptHandlers() {
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // File calls restart; the download polls the flag and stops on its own.
  action.sa_flags = SA_RESTART;
  // A closed terminal (SIGHUP) and Ctrl+\ (SIGQUIT) stop the run in the same
  // orderly way, so the URLs not started stay queued.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
}

bool interruptRequested() { return receivedSignal != 0 || desktopStop; }

int interruptSignal() {
  if (receivedSignal != 0) return receivedSignal;
  return desktopStop ? SIGTERM : 0;
}

void stopRequest() { desktopStop = true; }

bool stopRequestedFromDesktop() { return desktopStop && receivedSignal == 0; }

}  // namespace tovrin
