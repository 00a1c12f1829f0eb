#include "platform/clipboard.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/child_process.h"
#include "platform/text.h"

namespace tovrin {
namespace {

// A clipboard owner that never answers must not hold up the run.
constexpr std::chrono::seconds kToolTimeout{5};

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

std::optional<std::string> outputOf(const std::vector<std::string>& argv) {
  ChildProcessResult result = runChildProcess(argv, kToolTimeout);
  if (!result.succeeded()) return std::nullopt;
  return std::move(result.output);
}

std::optional<std::string> readWaylandText() {
  return outputOf({"wl-paste", "--no-newline", "--type", "text"});
}

bool listsTarget(const std::string& targets, const std::string& wanted) {
  for (const std::string& line : splitAtLineBreaks(targets)) {
    if (trimWhitespaceAndNewlines(line) == wanted) return true;
  }
  return false;
}

std::optional<std::string> readX11Text() {
  auto targets = outputOf({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"});
  if (!targets || !listsTarget(*targets, "UTF8_STRING")) return std::nullopt;
  return outputOf({"xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"});
}

}  // namespace

std::optional<std::string> readClipboardText() {
  std::optional<std::string> text;
  if (isSet("WAYLAND_DISPLAY")) {
    text = readWaylandText();
  } else if (isSet("DISPLAY")) {
    text = readX11Text();
  }
  if (text && !isValidUtf8(*text)) return std::nullopt;
  return text;
}

}  // namespace tovrin
