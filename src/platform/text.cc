#include "platform/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tovrin {
namespace {

// Calls visit(codePoint, begin, end) for each code point; invalid bytes are
// reported as code point -1 covering one or more bytes.
template <typename Visit>
void forEachCodePoint(std::string_view text, Visit visit) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    int32_t begin = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    visit(c, static_cast<size_t>(begin), static_cast<size_t>(i));
  }
}

}  // namespace

std::string toLowerUnicode(std::string_view text) {
  if (!isValidUtf8(text)) return std::string(text);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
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
  forEachCodePoint(text, [&](UChar32 c, size_t, size_t) { valid = valid && c >= 0; });
  return valid;
}

std::string replaceInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  forEachCodePoint(text, [&](UChar32 c, size_t begin, size_t end) {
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
  forEachCodePoint(text, [&](UChar32 c, size_t begin, size_t end) {
    if (c >= 0 && isLineBreak(static_cast<char32_t>(c))) {
      pieces.emplace_back();
    } else {
      pieces.back().append(text.substr(begin, end - begin));
    }
  });
  return pieces;
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
  size_t first = text.size();
  size_t last = 0;
  forEachCodePoint(text, [&](UChar32 c, size_t begin, size_t end) {
    if (c >= 0 && isWhitespaceOrNewline(static_cast<char32_t>(c))) return;
    if (first == text.size()) first = begin;
    last = end;
  });
  if (first == text.size()) return "";
  return std::string(text.substr(first, last - first));
}

}  // namespace tovrin
