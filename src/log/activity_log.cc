#include "log/activity_log.h"

#include <optional>
#include <utility>

#include "catalogue/messages.h"
#include "fileio/locked_file.h"
#include "text/bytes.h"
#include "text/safe_text.h"
#include "text/text.h"

namespace tovrin {

std::string_view logCategoryText(LogCategory category) {
  switch (category) {
    case LogCategory::status:
      return logText::kStatus;
    case LogCategory::failure:
      return logText::kFailure;
    case LogCategory::unexpected:
      return logText::kUnexpected;
    case LogCategory::other:
      return logText::kOther;
    case LogCategory::development:
      return logText::kDevelopment;
  }
  return "";
}

ActivityLog::ActivityLog(std::filesystem::path logFile, std::string logSeparator,
                         std::int64_t logLineMax, const DateFormatter& dateFormatter_log,
                         Desktop& desktop)
    : logFile_(std::move(logFile)),
      logSeparator_(std::move(logSeparator)),
      logLineMax_(logLineMax),
      dateFormatter_log_(dateFormatter_log),
      desktop_(desktop) {}

void ActivityLog::log_addMessage(LogCategory category, std::string_view message,
                                 bool popError) const {
  // One record is one line, and no password reaches the file: line breaks
  // and other controls in the message go in their percent form.
  const std::string safeMessage = logRecordText(message);
  std::string record = dateFormatter_log_.string(desktop_.now());
  record += logSeparator_;
  record += logCategoryText(category);
  record += logSeparator_;
  record += safeMessage;
  record += '\n';
  // A record that is not UTF-8 cannot be encoded for the file.
  if (!isValidUtf8(record)) {
    if (popError) desktop_.notifier().notificationOpen(notice::kLogAppendFailed + safeMessage);
    return;
  }

  std::optional<std::string> failure;
  try {
    // A failed append is cut back, so no torn record stays behind.
    LockedFile::open(logFile_, LockedFile::Mode::readWrite).append(toBytes(record));
  } catch (const LockedFileError& e) {
    failure = e.description();
  }
  if (failure && popError) {
    desktop_.notifier().notificationOpen(notice::kLogAppendFailed + *failure + separator::kColon +
                                         safeMessage);
  }
}

}  // namespace tovrin
