#include "text/safe_text.h"

#include <cctype>

#include "text/text.h"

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
  forEachCodePoint(valid, [&](std::int32_t c, size_t begin, size_t end) {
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
