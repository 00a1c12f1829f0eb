#include "platform/interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <thread>

namespace tovrin {
namespace {

volatile std::sig_atomic_t receivedSignal = 0;
// Lock-free, so that the signal handler and any thread may read it.
std::atomic<bool> desktopStop = false;
// Either of the two: set by the handler at once.
std::atomic<bool> stopNow = false;
static_assert(std::atomic<bool>::is_always_lock_free);

// Written by the handler, read by the thread that requests the stop.
int wakeWrite = -1;

std::stop_source& stopSource() {
  static std::stop_source source;
  return source;
}

void onSignal(int signal) {
  const int saved = errno;
  receivedSignal = signal;
  stopNow.store(true, std::memory_order_relaxed);
  if (wakeWrite >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
  }
  errno = saved;
}

// Turns the first signal handled into the stop request; runs for the rest
// of the process.
void watchSignals(int wakeRead) {
  // The main thread takes the signals: the handler must not run here.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  char byte;
  while (::read(wakeRead, &byte, 1) < 0 && errno == EINTR) {
  }
  stopSource().request_stop();
}

}  // namespace

void installInterruptHandlers() {
  int wake[2];
  if (wakeWrite < 0 && ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    // Blocking on the reading end; the handler's write never blocks.
    ::fcntl(wake[0], F_SETFL, 0);
    wakeWrite = wake[1];
    std::thread(watchSignals, wake[0]).detach();
  }
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // File calls restart; the download polls the flag and stops on its own.
  action.sa_flags = SA_RESTART;
  // A closed terminal (SIGHUP) and Ctrl+\ (SIGQUIT) stop the run in the same
  // orderly way, so the URLs not started stay queued.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
}

bool interruptRequested() { return stopNow; }

int interruptSignal() {
  if (receivedSignal != 0) return receivedSignal;
  return desktopStop ? SIGTERM : 0;
}

std::stop_token stopToken() { return stopSource().get_token(); }

RunStop runStop() { return RunStop(stopToken(), &stopNow); }

void stopRequest() {
  desktopStop = true;
  stopNow = true;
  stopSource().request_stop();
}

bool stopRequestedFromDesktop() { return desktopStop && receivedSignal == 0; }

}  // namespace tovrin
