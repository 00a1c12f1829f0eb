#include "platform/timeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "text/safe_text.h"

namespace tovrin {

TimelineError::TimelineError(int errnoValue)
    : Error(ErrorCase::traceFileNotCreated,
            Described{"cannot create the trace file: " + errnoText(errnoValue)}),
      errnoValue(errnoValue) {}

namespace timeline {
namespace detail {
std::atomic<bool> on{false};
}
namespace {

// The open timeline. Events are formatted outside the lock and written
// whole under it, so that rows of several threads never interleave.
struct Sink {
  std::mutex mutex;
  std::FILE* file = nullptr;
  Clock::time_point origin;
  bool first = true;
  int pid = 0;
};
Sink sink;
std::atomic<int> nextThreadRow{1};

int threadRow() {
  thread_local const int row = nextThreadRow.fetch_add(1);
  return row;
}

// `text` as a JSON string, printable as it is: only quotes and backslashes
// are left to escape.
void appendPrintable(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// A text from outside the code (an address, a file name, an error's
// text), masked and made printable as a --verbose line is.
void appendText(std::string& out, std::string_view text) {
  appendPrintable(out, displayText(text, /*keepLineFeeds=*/false));
}

// Microseconds with three decimals, from whole nanoseconds: no locale, no
// floating point.
void appendMicroseconds(std::string& out, Clock::duration d) {
  const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  const std::int64_t magnitude = ns < 0 ? -ns : ns;
  if (ns < 0) out += '-';
  out += std::to_string(magnitude / 1000);
  const int fraction = static_cast<int>(magnitude % 1000);
  out += '.';
  out += static_cast<char>('0' + fraction / 100);
  out += static_cast<char>('0' + fraction / 10 % 10);
  out += static_cast<char>('0' + fraction % 10);
}

// The fields every event has; the caller adds its own and the closing brace.
std::string eventHead(char phase, std::string_view category, std::string_view name,
                      Clock::time_point at) {
  std::string out;
  out.reserve(256);
  out += "{\"ph\":\"";
  out += phase;
  out += "\",\"cat\":";
  appendPrintable(out, category);
  out += ",\"name\":";
  appendPrintable(out, name);
  out += ",\"ts\":";
  appendMicroseconds(out, at - sink.origin);
  out += ",\"pid\":" + std::to_string(sink.pid) + ",\"tid\":" + std::to_string(threadRow());
  return out;
}

void appendArgs(std::string& out, Args args) {
  if (args.size() == 0) return;
  out += ",\"args\":{";
  bool first = true;
  for (const Arg& arg : args) {
    if (!first) out += ',';
    first = false;
    appendPrintable(out, arg.key);
    out += ':';
    appendText(out, arg.value);
  }
  out += '}';
}

void write(std::string event) {
  event += '}';
  std::lock_guard lock(sink.mutex);
  if (sink.file == nullptr) return;
  std::fputs(sink.first ? "[\n" : ",\n", sink.file);
  sink.first = false;
  std::fwrite(event.data(), 1, event.size(), sink.file);
}

void asyncEvent(char phase, Track track, std::string_view name, Args args, Clock::time_point at) {
  if (!timelineOn()) return;
  std::string out = eventHead(phase, track.category, name, at);
  // A string: a 64-bit number would lose its low bits in a JavaScript viewer.
  char id[24];
  std::snprintf(id, sizeof id, "\"0x%llx\"", static_cast<unsigned long long>(track.id));
  out += ",\"id\":";
  out += id;
  appendArgs(out, args);
  write(std::move(out));
}

}  // namespace

void start(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw TimelineError(errno);
  std::lock_guard lock(sink.mutex);
  sink.file = ::fdopen(fd, "w");
  sink.origin = Clock::now();
  sink.first = true;
  sink.pid = static_cast<int>(::getpid());
  detail::on.store(true, std::memory_order_release);
}

void finish() {
  std::lock_guard lock(sink.mutex);
  if (sink.file == nullptr) return;
  detail::on.store(false, std::memory_order_relaxed);
  std::fputs(sink.first ? "[]\n" : "\n]\n", sink.file);
  std::fclose(sink.file);
  sink.file = nullptr;
}

void begin(Track track, std::string_view name, Args args) {
  asyncEvent('b', track, name, args, Clock::now());
}
void begin(Track track, std::string_view name, Args args, Clock::time_point at) {
  asyncEvent('b', track, name, args, at);
}
void end(Track track, std::string_view name, Args args) {
  asyncEvent('e', track, name, args, Clock::now());
}
void end(Track track, std::string_view name, Args args, Clock::time_point at) {
  asyncEvent('e', track, name, args, at);
}

void span(std::string_view name, Clock::time_point from, Args args) {
  if (!timelineOn()) return;
  std::string out = eventHead('X', "run", name, from);
  out += ",\"dur\":";
  appendMicroseconds(out, Clock::now() - from);
  appendArgs(out, args);
  write(std::move(out));
}

void mark(std::string_view name, Args args) {
  if (!timelineOn()) return;
  std::string out = eventHead('i', "run", name, Clock::now());
  out += ",\"s\":\"t\"";
  appendArgs(out, args);
  write(std::move(out));
}

void nameThread(std::string_view name) {
  if (!timelineOn()) return;
  std::string out = eventHead('M', "run", "thread_name", sink.origin);
  appendArgs(out, {{"name", name}});
  write(std::move(out));
}

Scope::Scope(std::string_view name) : name_(name), on_(timelineOn()) {
  if (on_) from_ = Clock::now();
}

Scope::~Scope() {
  if (on_) span(name_, from_);
}

}  // namespace timeline
}  // namespace tovrin
