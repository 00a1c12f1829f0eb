/*
 * Decodes UTF-8 with ICU one step at a time: codePointAt reads a code point or an ill-formed part,
 * and forEachCodePoint repeats that from byte 0 to the end. Validation, repair, splitting and
 * trimming are visitors on that walk, and they copy byte ranges so that kept text stays unchanged.
 * The Unicode case mappings validate first, then convert to ICU's UTF-16 string and back.
 */
#include "text/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>


namespace tovrin {

// `pos` must be below text.size(), since U8_NEXT reads a byte before it looks at the length. It
// moves `i` on by at least one byte, which lets the callers' loops end.
CodePointAt codePointAt(std::string_view text, size_t pos) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  std::int64_t i = static_cast<std::int64_t>(pos);
  UChar32 c = 0;
  U8_NEXT(s, i, length, c);
  return {c, static_cast<size_t>(i)};
}

void forEachCodePoint(std::string_view text,
                      const std::function<void(std::int32_t c, size_t begin, size_t end)>& visit) {
  for (size_t pos = 0; pos < text.size();) {
    const CodePointAt at = codePointAt(text, pos);
    visit(at.c, pos, at.end);
    pos = at.end;
  }
}

std::string toLowerUnicode(std::string_view text) {
  // fromUTF8 would turn ill-formed bytes into U+FFFD, so such text has to leave before the
  // conversion.
  if (!isValidUtf8(text)) return std::string(text);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string asciiLowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte characters are 0x80 or above, so this range cannot touch them.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string toUpperUnicode(std::string_view text) {
  if (!isValidUtf8(text)) return std::string(text);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool isValidUtf8(std::string_view text) {
  bool valid = true;
  forEachCodePoint(text, [&](std::int32_t c, size_t, size_t) { valid = valid && c >= 0; });
  return valid;
}

std::string replaceInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  forEachCodePoint(text, [&](std::int32_t c, size_t begin, size_t end) {
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(begin, end - begin));
    }
  });
  return out;
}

bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhitespaceOrNewline(char32_t c) {
  return c == 0x09 || isLineBreak(c) || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::vector<std::string> splitAtLineBreaks(std::string_view text) {
  std::vector<std::string> pieces(1);
  forEachCodePoint(text, [&](std::int32_t c, size_t begin, size_t end) {
    if (c >= 0 && isLineBreak(static_cast<char32_t>(c))) {
      pieces.emplace_back();
    } else {
      pieces.back().append(text.substr(begin, end - begin));
    }
  });
  return pieces;
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
  // No character begins at text.size(), so that value means none was kept yet. For " a b " `first`
  // becomes 1 and `last` 4, which keeps the inner space.
  size_t first = text.size();
  size_t last = 0;
  forEachCodePoint(text, [&](std::int32_t c, size_t begin, size_t end) {
    if (c >= 0 && isWhitespaceOrNewline(static_cast<char32_t>(c))) return;
    if (first == text.size()) first = begin;
    last = end;
  });
  if (first == text.size()) return "";
  return std::string(text.substr(first, last - first));
}

}  // namespace tovrin
