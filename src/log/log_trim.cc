// ActivityLog::log_delOverMax: cuts the log file back to its newest lines.
#include <optional>
#include <string>
#include <vector>

#include "catalogue/messages.h"
#include "fileio/locked_file.h"
#include "log/activity_log.h"
#include "text/bytes.h"
#include "text/text.h"

namespace tovrin {
namespace {

// The newest lines of `text` as the rewritten file, or nothing when the file
// stays as it is. Every line break counts, so CR LF ends two pieces.
std::optional<std::string> trimmedText(std::string_view text, std::int64_t logLineMax) {
  std::vector<std::string> pieces = splitAtLineBreaks(text);
  if (!pieces.back().empty()) pieces.emplace_back();
  const auto count = static_cast<std::int64_t>(pieces.size());
  if (count < logLineMax) return std::nullopt;
  std::string kept;
  for (std::int64_t i = count - logLineMax; i < count; ++i) {
    kept += pieces[static_cast<size_t>(i)];
    if (i + 1 < count) kept += '\n';
  }
  return kept;
}

}  // namespace

void ActivityLog::log_delOverMax() const {
  if (logLineMax_ < 1) return;
  std::optional<std::string> failure;
  try {
    // The lock goes (at the end of this block) before any notification:
    // another run may be waiting to log.
    LockedFile opened = LockedFile::open(logFile_, LockedFile::Mode::readWrite);
    std::string text = toString(opened.read());
    // Bytes that are not UTF-8 (a record torn by a crash) are replaced, and
    // the repaired file written back even when nothing is cut.
    const bool repaired = !isValidUtf8(text);
    if (repaired) text = replaceInvalidUtf8(text);
    std::optional<std::string> kept = trimmedText(text, logLineMax_);
    if (!kept && repaired) kept = text;
    if (kept) {
      // Pieces of valid UTF-8 joined by line feeds are valid UTF-8, so the
      // trimmed text always encodes.
      opened.replace(toBytes(*kept));
    }
  } catch (const LockedFileError& e) {
    failure = e.description();
  }
  if (failure) desktop_.notifier().notificationOpen(notice::kLogTrimFailed + *failure);
}

}  // namespace tovrin
