// Unicode text operations over UTF-8 strings: case mapping, trimming,
// line-break splitting and validation (ICU underneath).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// Full Unicode case mappings (root locale); invalid UTF-8 is returned as is.
std::string toLowerUnicode(std::string_view text);
std::string toUpperUnicode(std::string_view text);
// A to Z only, as protocol names and header values compare.
std::string asciiLowercase(std::string_view text);

bool isValidUtf8(std::string_view text);

// Each invalid sequence becomes U+FFFD.
std::string replaceInvalidUtf8(std::string_view text);

// Line-break characters: U+000A to U+000D, U+0085, U+2028, U+2029.
bool isLineBreak(char32_t c);

// White space and line breaks: the Unicode space separators, tab, the
// line-break characters above.
bool isWhitespaceOrNewline(char32_t c);

// Splits at every single line-break character; each one ends a piece, so a
// CR LF pair leaves an empty piece and a text ending in a break ends with an
// empty piece. An empty text is one empty piece.
std::vector<std::string> splitAtLineBreaks(std::string_view text);

// Removes white space and line breaks from both ends.
std::string trimWhitespaceAndNewlines(std::string_view text);

}  // namespace tovrin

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
