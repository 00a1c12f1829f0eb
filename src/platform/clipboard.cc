#include "platform/clipboard.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/text.h"

namespace tovrin {
namespace {

// A clipboard owner that never answers must not hold up the run.
constexpr std::chrono::seconds kToolTimeout{5};
// A tool that failed for a passing reason (xclip's "Can't open display" on
// a busy machine) is asked once more after this pause.
constexpr std::chrono::milliseconds kRetryPause{300};

// What one reading of the clipboard gave: its text, or nothing; and whether
// nothing came from a tool that failed although the clipboard may hold text.
struct Reading {
  std::optional<std::string> text;
  bool failedInPassing = false;
};

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The tools' own words for a clipboard that holds no text: xclip's "Error:
// target UTF8_STRING not available", wl-paste's "No selection", "Nothing is
// copied" and "No suitable type of content copied".
bool saysClipboardIsEmpty(const std::string& errorOutput) {
  for (const char* words :
       {"not available", "No selection", "Nothing is copied", "No suitable type"}) {
    if (errorOutput.find(words) != std::string::npos) return true;
  }
  return false;
}

Reading outputOf(const std::vector<std::string>& argv) {
  ChildProcessResult result = runChildProcess(argv, kToolTimeout);
  if (result.succeeded()) return {std::move(result.output)};
  // A missing tool stays missing, and one that hung has had its time.
  bool exitedWithError = result.exitCode.has_value();
  return {std::nullopt, exitedWithError && !saysClipboardIsEmpty(result.errorOutput)};
}

Reading readWaylandText() { return outputOf({"wl-paste", "--no-newline", "--type", "text"}); }

bool listsTarget(const std::string& targets, const std::string& wanted) {
  for (const std::string& line : splitAtLineBreaks(targets)) {
    if (trimWhitespaceAndNewlines(line) == wanted) return true;
  }
  return false;
}

Reading readX11Text() {
  Reading targets = outputOf({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"});
  if (!targets.text) return targets;
  if (!listsTarget(*targets.text, "UTF8_STRING")) return {};
  return outputOf({"xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"});
}

Reading readOnce() {
  if (isSet("WAYLAND_DISPLAY")) return readWaylandText();
  if (isSet("DISPLAY")) return readX11Text();
  return {};
}

}  // namespace

std::optional<std::string> readClipboardText() {
  Reading reading = readOnce();
  if (reading.failedInPassing) {
    std::this_thread::sleep_for(kRetryPause);
    reading = readOnce();
  }
  if (reading.text && !isValidUtf8(*reading.text)) return std::nullopt;
  return reading.text;
}

}  // namespace tovrin
