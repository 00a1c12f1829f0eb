// Where a URL goes, as libcurl, which makes the requests, reads it: its
// scheme, host and port. The one reading of a host and a port, shared by
// the requests, the configured site keys and the check of typed web
// addresses, so that none of them can disagree with the others.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tovrin {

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
