#include "platform/standard_input.h"

#include <unistd.h>

#include <cerrno>

#include "text/text.h"

namespace tovrin {

std::string readStandardInput() {
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return replaceInvalidUtf8(text);
}

}  // namespace tovrin
