#include "platform/interrupt.h"

#include <csignal>
#include <initializer_list>

namespace tovrin {
namespace {

volatile std::sig_atomic_t receivedSignal = 0;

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

bool interruptRequested() { return receivedSignal != 0; }

int interruptSignal() { return receivedSignal; }

}  // namespace tovrin
