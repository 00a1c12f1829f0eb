/*
 * Cuts an authority into its parts by position, and asks libcurl where a whole URL leads. The
 * parts from splitAuthority are views into the caller's text, which must outlive them, while
 * urlAuthority copies each string out of libcurl before it frees the handle.
 */
#include "address/url_authority.h"

#include <curl/curl.h>

#include <charconv>

#include "text/text.h"

namespace tovrin {
namespace {

// One part of a parsed URL; nothing when the URL has none.
std::optional<std::string> part(CURLU* parsed, CURLUPart which, unsigned flags) {
  char* value = nullptr;
  if (curl_url_get(parsed, which, &value, flags) != CURLUE_OK) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

std::optional<std::uint16_t> portNumber(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::uint16_t number = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
  // A number above 65535 sets `error`, as does empty text, and the end check refuses a tail as in
  // "80a".
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return number;
}

}  // namespace

std::optional<AuthorityParts> splitAuthority(std::string_view authority) {
  AuthorityParts parts;
  // Userinfo goes first because its own ":" would be taken for the port's: "u:p@h:1" leaves "h:1".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  size_t hostEnd = authority.find(':');
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // In "[::1]:80" the bracket closes at 4, so the host ends at 5 and the colons inside it are
    // passed over.
    hostEnd = close + 1;
    if (hostEnd < authority.size() && authority[hostEnd] != ':') return std::nullopt;
  }
  // Without a ":" hostEnd is npos, so the host is the whole text and the port stays unset; "h:"
  // sets an empty port.
  parts.host = authority.substr(0, hostEnd);
  if (hostEnd < authority.size()) parts.port = authority.substr(hostEnd + 1);
  return parts;
}

std::optional<UrlAuthority> urlAuthority(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return std::nullopt;
  std::optional<UrlAuthority> authority;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    std::optional<std::string> host = part(parsed, CURLUPART_HOST, 0);
    if (host) {
      authority = UrlAuthority{asciiLowercase(part(parsed, CURLUPART_SCHEME, 0).value_or("")),
                               asciiLowercase(*host),
                               part(parsed, CURLUPART_PORT, 0).value_or(""),
                               portNumber(part(parsed, CURLUPART_PORT, CURLU_DEFAULT_PORT))};
    }
  }
  curl_url_cleanup(parsed);
  return authority;
}

}  // namespace tovrin
