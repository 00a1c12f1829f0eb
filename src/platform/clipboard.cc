#include "platform/clipboard.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "text/text.h"

namespace tovrin {
namespace {

// A clipboard owner that never answers must not hold up the run.
constexpr std::chrono::seconds kToolTimeout{5};
// A tool that failed for a passing reason (xclip's "Can't open display" on
// a busy machine) is asked once more after this pause.
constexpr std::chrono::milliseconds kRetryPause{300};

// What one reading of the clipboard gave: its text, or nothing; and why
// nothing, when a tool failed although the clipboard may hold text.
struct Reading {
  std::optional<std::string> text;
  bool failedInPassing = false;
  bool toolMissing = false;
  bool failed = false;  // no answer at all: missing, failed or hung

  static Reading missing() { return {std::nullopt, false, true, true}; }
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
  if (!result.started) return Reading::missing();
  // A tool that hung has had its time.
  bool exitedWithError = result.exitCode.has_value();
  if (exitedWithError && saysClipboardIsEmpty(result.errorOutput)) return {};
  return {std::nullopt, exitedWithError, false, true};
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

// XWayland keeps the X11 clipboard in step with the Wayland one, so xclip
// stands in for a wl-paste that is missing or cannot reach a compositor (a
// stale WAYLAND_DISPLAY inside a terminal multiplexer).
Reading readOnce() {
  const bool x11 = isSet("DISPLAY");
  if (isSet("WAYLAND_DISPLAY")) {
    Reading wayland = readWaylandText();
    if (!wayland.failed || !x11) return wayland;
    Reading fallback = readX11Text();
    return fallback.toolMissing ? wayland : fallback;
  }
  if (x11) return readX11Text();
  return {};
}

}  // namespace

ClipboardError::ClipboardError(Case kind) : Error(kind) {}

std::optional<std::string> readClipboardText() {
  Reading reading = readOnce();
  if (reading.toolMissing) throw ClipboardError(ClipboardError::Case::noClipboardTool);
  if (reading.failedInPassing) {
    std::this_thread::sleep_for(kRetryPause);
    reading = readOnce();
  }
  if (reading.text && !isValidUtf8(*reading.text)) return std::nullopt;
  return reading.text;
}

}  // namespace tovrin
