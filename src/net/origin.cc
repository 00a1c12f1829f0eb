/*
 * Turns a URL's parsed authority into an Origin, with port 0 when no effective port is known.
 */
#include "net/origin.h"

#include "address/url_authority.h"

namespace tovrin {

std::optional<Origin> Origin::of(const std::string& url) {
  std::optional<UrlAuthority> where = urlAuthority(url);
  if (!where) return std::nullopt;
  return Origin{where->scheme, where->host, where->port, where->effectivePort.value_or(0)};
}

}  // namespace tovrin
