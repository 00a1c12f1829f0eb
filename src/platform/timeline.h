// The run's timeline for --trace: spans and marks written as they happen in
// the Chrome trace-event JSON format (a JSON array of events), which
// Perfetto and chrome://tracing open. Off unless switched on; every call
// site asks timelineOn() first, so a run without --trace formats nothing.
// Texts are masked as the --verbose lines are: passwords in addresses
// hidden, control characters replaced; no caller passes a header or cookie.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "platform/error.h"

namespace tovrin {

// The trace file could not be created or truncated.
class TimelineError : public Error {
 public:
  explicit TimelineError(int errnoValue);

  int errnoValue;
};

namespace timeline {

using Clock = std::chrono::steady_clock;

// A name and its text, shown beside an event. Names of events, categories
// and args are the code's own literals; the texts are masked.
struct Arg {
  std::string_view key;
  std::string_view value;
};
using Args = std::initializer_list<Arg>;

// An asynchronous track: the spans of one request or one page's conversion,
// which begin on one thread and may end on another. Spans on one track nest.
struct Track {
  const char* category;
  std::uint64_t id;
};

namespace detail {
extern std::atomic<bool> on;
}

// Starts the timeline in `file`, truncated. Throws TimelineError.
void start(const std::filesystem::path& file);
// Closes the array and the file; nothing when off.
void finish();

// A span on `track`, from begin to end; `at` defaults to now.
void begin(Track track, std::string_view name, Args args = {});
void begin(Track track, std::string_view name, Args args, Clock::time_point at);
void end(Track track, std::string_view name, Args args = {});
void end(Track track, std::string_view name, Args args, Clock::time_point at);
// A span of the calling thread, from `from` to now.
void span(std::string_view name, Clock::time_point from, Args args = {});
// A moment of the calling thread.
void mark(std::string_view name, Args args = {});
// Names the calling thread's row.
void nameThread(std::string_view name);

// A span of the calling thread from its construction to its end; nothing
// when the timeline is off when it is made. `name` is a literal: it is
// kept, not copied.
class Scope {
 public:
  explicit Scope(std::string_view name);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  std::string_view name_;
  bool on_;
  Clock::time_point from_;
};

}  // namespace timeline

// Whether --trace is on: asked once at each event site.
inline bool timelineOn() { return timeline::detail::on.load(std::memory_order_acquire); }

}  // namespace tovrin
