// Texts made safe to show or log: URL passwords hidden, invalid UTF-8
// replaced, and control and direction characters escaped or replaced.
#pragma once

#include <string>
#include <string_view>

namespace tovrin {

// Hides the password of every URL in `text`: "scheme://user:secret@host/…"
// becomes "scheme://user:***@host/…". Everything else is kept as it is.
std::string maskUrlPasswords(std::string_view text);

// Characters that must not reach a log record or a screen as they are: the
// line-break characters above, every other C0 and C1 control and DEL, and
// the bidirectional controls U+202A to U+202E and U+2066 to U+2069.
bool isUnsafeToShow(char32_t c);

// The message of one log record: passwords hidden, invalid UTF-8 replaced,
// and every unsafe character written in its percent form (a line feed as
// "%0A", U+2028 as "%E2%80%A8"), so that a record stays one line.
std::string logRecordText(std::string_view text);

// A text for a notification or the terminal: passwords hidden, invalid
// UTF-8 replaced, and every unsafe character shown as U+FFFD; line feeds
// are kept when `keepLineFeeds` (the line structure of a notification).
std::string displayText(std::string_view text, bool keepLineFeeds);

}  // namespace tovrin
