// SIGINT, SIGTERM, SIGHUP and SIGQUIT as a request to stop, and the
// progress notification's stop button as the same request from another
// thread. The request is one stop source: its token is what the jobs that
// can block are handed, and a wait on it returns as soon as a stop is asked
// for. The signal handler itself only writes a byte that a thread of its
// own turns into the request (a handler may do no more).
#pragma once

#include <atomic>
#include <functional>
#include <stop_token>
#include <utility>

namespace tovrin {

// The run's stop request as a value, handed to each job that can block
// instead of the job asking the process. requested() holds from the moment
// the request is made (a signal's handler sets it at once); token() is for
// waits, which a stop wakes.
class RunStop {
 public:
  // A stop of its own, requested through the source of `token` (tests);
  // `now`, when given, is a flag that says so sooner.
  explicit RunStop(std::stop_token token, const std::atomic<bool>* now = nullptr)
      : token_(std::move(token)), now_(now) {}

  bool requested() const {
    return (now_ != nullptr && now_->load(std::memory_order_relaxed)) || token_.stop_requested();
  }
  const std::stop_token& token() const { return token_; }
  // requested() for the parts that take a predicate.
  std::function<bool()> predicate() const {
    return [stop = *this] { return stop.requested(); };
  }

 private:
  std::stop_token token_;
  const std::atomic<bool>* now_;
};

// The process's stop: the signals below, once handled, and stopRequest().
RunStop runStop();

void installInterruptHandlers();
bool interruptRequested();
int interruptSignal();  // the signal received, 0 if none; SIGTERM for the button

// The token of runStop(): stop_requested() once a signal above has been
// handled or stopRequest() called.
std::stop_token stopToken();

// A stop asked for from the desktop, from any thread: handled exactly as
// SIGTERM is, and the run may say that it stopped.
void stopRequest();
// Whether the stop came from the desktop rather than from a signal.
bool stopRequestedFromDesktop();

}  // namespace tovrin
