// The host and port of a URL: the one split of an authority as written,
// and where the URL goes as libcurl, which makes the requests, reads it.
// Shared by the URL parser, the configured site keys and the check of typed
// web addresses, so that none of them can disagree with the others.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

// An authority ("user@host:port") cut into its parts as written: nothing is
// decoded and no character is checked, which is each caller's own rule.
struct AuthorityParts {
  std::optional<std::string_view> userinfo;  // before the last "@"
  // An IP literal with its brackets when the host starts with "[", else the
  // text up to the first ":".
  std::string_view host;
  std::optional<std::string_view> port;  // after the ":"; may be empty
};

// Nothing when a "[" is not closed, or its "]" is followed by anything but
// ":" and a port.
std::optional<AuthorityParts> splitAuthority(std::string_view authority);

struct UrlAuthority {
  std::string scheme;  // lower case
  // Lower case, in libcurl's form: an IPv4 address in dotted decimal
  // ("127.1" is "127.0.0.1"), an IPv6 address in brackets, shortest form.
  std::string host;
  std::string port;  // as a number without leading zeros; "" when the URL names none
  // `port`, else the scheme's own; nothing for a scheme without one.
  std::optional<std::uint16_t> effectivePort;
};

// Nothing when libcurl does not take `url` as an absolute URL with a host:
// among others a port that is not digits or is above 65535.
std::optional<UrlAuthority> urlAuthority(const std::string& url);

}  // namespace tovrin
