// The run's one request to stop, as a value: SIGINT, SIGTERM, SIGHUP and
// SIGQUIT, and the progress notification's stop button from another thread,
// all ask the same StopSource, and its RunStop is what the jobs that can
// block are handed. A wait on the token returns as soon as a stop is asked
// for. The signal handler itself only notes the signal and writes a byte
// that a thread of its own turns into the request (a handler may do no
// more).
#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <stop_token>
#include <utility>

namespace tovrin {

class StopSource;

// The run's stop request as a value, handed to each job that can block.
// requested() holds from the moment the request is made (a signal's
// handler sets it at once); token() is for waits, which a stop wakes.
class RunStop {
 public:
  // A stop requested through the source of `token` alone (tests).
  explicit RunStop(std::stop_token token) : token_(std::move(token)) {}
  explicit RunStop(const StopSource& source);

  bool requested() const;
  // Whether the stop button asked, rather than a signal.
  bool fromDesktop() const;
  const std::stop_token& token() const { return token_; }
  // requested() for the parts that take a predicate.
  std::function<bool()> predicate() const {
    return [stop = *this] { return stop.requested(); };
  }

 private:
  std::stop_token token_;
  const StopSource* source_ = nullptr;
};

// The one source of a run's stop: owned by the process's entry, which ends
// the process by signal() once the run has stopped.
class StopSource {
 public:
  StopSource() = default;
  StopSource(const StopSource&) = delete;
  StopSource& operator=(const StopSource&) = delete;

  RunStop stop() const { return RunStop(*this); }
  // The stop button, from any thread: handled exactly as SIGTERM is, and
  // the run may say that it stopped.
  void requestFromDesktop();
  // The signal that asked (SIGTERM for the stop button); 0 while none has.
  int signal() const;
  bool requested() const { return now_.load(std::memory_order_relaxed); }
  bool fromDesktop() const { return desktop_ && signal_ == 0; }

  // The signal handler's part: lock-free stores only.
  void noteSignal(int signal) noexcept;
  // The request itself, made off the handler.
  void request() { source_.request_stop(); }

 private:
  friend class RunStop;
  std::stop_source source_;
  std::atomic<bool> now_ = false;
  std::atomic<int> signal_ = 0;
  std::atomic<bool> desktop_ = false;
  static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
};

inline RunStop::RunStop(const StopSource& source)
    : token_(source.source_.get_token()), source_(&source) {}

inline bool RunStop::requested() const {
  return (source_ != nullptr && source_->requested()) || token_.stop_requested();
}

inline bool RunStop::fromDesktop() const { return source_ != nullptr && source_->fromDesktop(); }

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT ask `stop`, which lives as long
// as the process does.
void installInterruptHandlers(StopSource& stop);

}  // namespace tovrin
