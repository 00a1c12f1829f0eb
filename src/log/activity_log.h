// The log file (where LocalFiles puts it: beside the executable, or in the
// XDG state folder): categorised records appended under the file's
// exclusive lock, and the end-of-run trimming to the newest lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/date_formatter.h"
#include "platform/desktop.h"

namespace tovrin {

enum class LogCategory { status, failure, unexpected, other, development };

// The category's name in the log (logText::kStatus and the others).
std::string_view logCategoryText(LogCategory category);

class ActivityLog {
 public:
  ActivityLog(std::filesystem::path logFile, std::string logSeparator, std::int64_t logLineMax,
              const DateFormatter& dateFormatter_log, Desktop& desktop);

  // Appends "<time>,<category>,<message>\n" in one write under the lock;
  // the time is the desktop's, and failures are the desktop's notifications.
  // The message is written through logRecordText: passwords in URLs hidden,
  // line breaks and other controls in percent form, so a record is one line.
  // A failed append leaves the file as it was. Never throws; a lost record
  // is shown as a notification only with popError.
  // Must not be called while this process holds the log file's lock.
  void log_addMessage(LogCategory category, std::string_view message, bool popError) const;

  // Cuts the file back to its newest logLineMax - 1 lines; bytes that are
  // not UTF-8 (a torn record) are replaced by U+FFFD and the file rewritten,
  // so one bad record does not stop the trimming for good. Failures are
  // reported by notification only. Never throws.
  void log_delOverMax() const;

  const std::filesystem::path& logFile() const { return logFile_; }

 private:
  std::filesystem::path logFile_;
  std::string logSeparator_;
  std::int64_t logLineMax_;
  const DateFormatter& dateFormatter_log_;
  Desktop& desktop_;
};

}  // namespace tovrin
