#include "platform/verbose_trace.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "text/safe_text.h"

namespace tovrin {
namespace {

int traceFd = -1;

}  // namespace

void verboseTraceTo(int fd) { traceFd = fd; }

bool verboseTraceOn() { return traceFd >= 0; }

void verboseTrace(std::string_view line) {
  if (traceFd < 0) return;
  const std::string text = displayText(line, /*keepLineFeeds=*/false) + "\n";
  // One write per line keeps the lines whole beside other writers.
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(traceFd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed standard error costs the trace only
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace tovrin
