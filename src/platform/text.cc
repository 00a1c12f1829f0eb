#include "platform/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cctype>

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

std::string asciiLowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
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

namespace tovrin {
namespace {

constexpr std::string_view kPlaceholder = "\xEF\xBF\xBD";  // U+FFFD

// The characters of a URL's authority (RFC 3986): where a host, its port and
// the user information before "@" may stand.
bool isAuthorityChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("-._~%!$&'()*+,;=:@[]").find(c) != std::string_view::npos;
}

// Rebuilds `text` with each code point passed through `put`, after
// replacing invalid UTF-8 and hiding passwords.
template <typename Put>
std::string rewriteUnsafe(std::string_view text, Put put) {
  std::string valid = maskUrlPasswords(replaceInvalidUtf8(text));
  std::string out;
  out.reserve(valid.size());
  forEachCodePoint(valid, [&](UChar32 c, size_t begin, size_t end) {
    std::string_view bytes(valid.data() + begin, end - begin);
    if (isUnsafeToShow(static_cast<char32_t>(c))) {
      put(out, static_cast<char32_t>(c), bytes);
    } else {
      out.append(bytes);
    }
  });
  return out;
}

}  // namespace

std::string maskUrlPasswords(std::string_view text) {
  std::string out;
  size_t pos = 0;
  for (size_t scheme = text.find("://"); scheme != std::string_view::npos;
       scheme = text.find("://", pos)) {
    size_t authority = scheme + 3;
    size_t end = authority;
    while (end < text.size() && isAuthorityChar(text[end])) ++end;
    size_t at = text.rfind('@', end == authority ? authority : end - 1);
    size_t colon = text.find(':', authority);
    if (at != std::string_view::npos && at >= authority && colon < at) {
      out.append(text.substr(pos, colon + 1 - pos));
      out += "***";
      pos = at;
    }
    out.append(text.substr(pos, end - pos));
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

bool isUnsafeToShow(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || isLineBreak(c) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

std::string logRecordText(std::string_view text) {
  return rewriteUnsafe(text, [](std::string& out, char32_t, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char byte : bytes) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  });
}

std::string displayText(std::string_view text, bool keepLineFeeds) {
  return rewriteUnsafe(text, [&](std::string& out, char32_t c, std::string_view bytes) {
    if (keepLineFeeds && c == U'\n') {
      out.append(bytes);
    } else {
      out.append(kPlaceholder);
    }
  });
}

}  // namespace tovrin
