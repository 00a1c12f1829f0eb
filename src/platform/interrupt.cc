#include "platform/interrupt.h"

#include <csignal>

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
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool interruptRequested() { return receivedSignal != 0; }

int interruptSignal() { return receivedSignal; }

}  // namespace tovrin
