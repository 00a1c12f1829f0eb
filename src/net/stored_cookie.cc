/*
 * Judges a cookie by its text fields alone; its flags and expiry play no part.
 */
#include "net/stored_cookie.h"

#include <string_view>

#include "text/text.h"

namespace tovrin {
namespace {

bool holdsLineBreaker(std::string_view text) {
  for (unsigned char c : text) {
    // Were c signed, a UTF-8 byte such as 0xC3 would be negative and count as a control.
    if (c < 0x20 || c == 0x7F || c == ';') return true;
  }
  return false;
}

}  // namespace

// Domain and path are held to this too: neither may be empty or hold a control or ";".
bool isSendableCookie(const StoredCookie& cookie) {
  return !cookie.name.empty() && cookie.name.find('=') == std::string::npos &&
         !cookie.domain.empty() && !cookie.path.empty() && !holdsLineBreaker(cookie.name) &&
         !holdsLineBreaker(cookie.value) && !holdsLineBreaker(cookie.domain) &&
         !holdsLineBreaker(cookie.path) && isValidUtf8(cookie.name) &&
         isValidUtf8(cookie.value) && isValidUtf8(cookie.path);
}

}  // namespace tovrin
