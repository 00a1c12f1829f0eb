// Unicode text operations over UTF-8 strings: decoding, case mapping,
// trimming, line-break splitting and validation (ICU underneath).
#pragma once

#include <cstdint>
#include <functional>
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

// The code point that starts at byte `pos` of `text` and the position after
// it. An invalid sequence (its longest ill-formed part) is code point -1.
struct CodePointAt {
  std::int32_t c;
  size_t end;
};
CodePointAt codePointAt(std::string_view text, size_t pos);
// Calls `visit` with each code point of `text` (as codePointAt gives it) and
// the bytes [begin, end) it takes.
void forEachCodePoint(std::string_view text,
                      const std::function<void(std::int32_t c, size_t begin, size_t end)>& visit);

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
