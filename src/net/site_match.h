// Sites named by configuration keys, "scheme://host" or "scheme://host:port"
// with "*." before the host for a domain and every subdomain of it, and the
// request headers that go to the requests of each site and of no other.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrin {

// Header name to value.
using HeaderValues = std::map<std::string, std::string>;
// Site key text to the headers of that site.
using HeadersBySite = std::map<std::string, HeaderValues>;

struct SiteKey {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case, without "*."; an IPv6 address in brackets
  bool withSubdomains = false;
  std::optional<std::uint16_t> port;  // nothing: every port
};

// The parts of "scheme://host[:port]" (one "/" may follow), or nothing when
// the text is not of that form: another scheme, a path, user name, query or
// fragment, an empty label, a host with characters outside letters, digits,
// "-", "_" and "." (Unicode hosts are written in their xn-- form), a port
// outside 1 to 65535, or "*." before an IPv6 address.
std::optional<SiteKey> parseSiteKey(std::string_view text);

// Where a request goes: its scheme, its host as the URL gives it (lower
// case, IPv6 in brackets) and the port in use, the scheme's own when the URL
// names none.
struct RequestSite {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
};

// Same scheme; the same host, or with `withSubdomains` the host or one that
// ends in "." + host; and the same port when the key names one.
bool siteMatches(const SiteKey& key, const RequestSite& site);

// The configured headers, ready to be picked per request.
class SiteHeaders {
 public:
  // Every key must parse; throws Error(siteKeyInvalid) otherwise.
  explicit SiteHeaders(const HeadersBySite& bySite = {});

  // The headers of every key that matches `site`, in name order. Where two
  // matching keys give the same name (letter case aside), the more specific
  // key's value is sent: an exact host before "*.", a longer domain before a
  // shorter one, a key with a port before one without.
  std::vector<std::pair<std::string, std::string>> headersFor(const RequestSite& site) const;

 private:
  std::vector<std::pair<SiteKey, HeaderValues>> sites_;  // least specific first
};

}  // namespace tovrin
