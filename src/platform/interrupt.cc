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

// What the handler asks; a handler takes no argument of its own.
std::atomic<StopSource*> handled = nullptr;
static_assert(std::atomic<StopSource*>::is_always_lock_free);
// Written by the handler, read by the thread that requests the stop.
int wakeWrite = -1;

void onSignal(int signal) {
  const int saved = errno;
  if (StopSource* stop = handled.load(std::memory_order_relaxed)) stop->noteSignal(signal);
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
  if (StopSource* stop = handled.load()) stop->request();
}

}  // namespace

void StopSource::requestFromDesktop() {
  desktop_ = true;
  now_ = true;
  source_.request_stop();
}

int StopSource::signal() const {
  if (const int received = signal_.load(); received != 0) return received;
  return desktop_ ? SIGTERM : 0;
}

void StopSource::noteSignal(int signal) noexcept {
  signal_.store(signal, std::memory_order_relaxed);
  now_.store(true, std::memory_order_relaxed);
}

void installInterruptHandlers(StopSource& stop) {
  handled = &stop;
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

}  // namespace tovrin
