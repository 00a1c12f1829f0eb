/*
 * Works out, hop by hop, which header lines, Cookie and Referer a request carries, and checks
 * where a redirect leads. headerLines and cookieFor read the same matched headers and split them
 * with isCookie, so a Cookie goes out by one way only. The const methods keep nothing between
 * hops: each answer depends on the hop passed in and on the configuration.
 */
#include "net/request_policy.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "net/cookie_merge.h"
#include "net/download_errors.h"

namespace tovrin {
namespace {

// The scheme `location` starts with, lower-cased; "" when it has none.
std::string schemeOf(const std::string& location) {
  // The text before the first colon counts only if it is spelt like a scheme: "/a:b" starts with
  // no letter and gives "".
  const size_t colon = location.find(':');
  if (colon == std::string::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(location[0]))) {
    return "";
  }
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(location[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

// The site of a request to `hop`, as the configured site keys are matched.
RequestSite siteOf(const Origin& hop) { return {hop.scheme, hop.host, hop.effectivePort}; }

// An empty value is not treated as a cookie, so such a header stays among headerLines as
// "Cookie;". The size test also keeps std::equal within the six letters.
bool isCookie(const std::string& name, const std::string& value) {
  return !value.empty() && name.size() == 6 &&
         std::equal(name.begin(), name.end(), "cookie",
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

RequestPolicy::RequestPolicy(std::string referer, const HeadersBySite& headers)
    : referer_(std::move(referer)), headers_(headers) {
  for (const auto& [site, values] : headers) {
    for (const auto& [name, value] : values) {
      // The key can be dereferenced because headers_, built before this body runs, has already
      // thrown for any key that does not parse.
      if (isCookie(name, value)) cookieNames_.emplace_back(*parseSiteKey(site), cookieNames(value));
    }
  }
}

std::vector<std::string> RequestPolicy::headerLines(const Origin& hop) const {
  // Image bytes gain nothing from transfer compression: never ask for it.
  std::vector<std::string> lines = {"Accept-Encoding:"};
  for (const auto& [name, value] : headers_.headersFor(siteOf(hop))) {
    if (isCookie(name, value)) continue;  // see cookieFor
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  return lines;
}

std::optional<std::string> RequestPolicy::cookieFor(const Origin& hop) const {
  for (const auto& [name, value] : headers_.headersFor(siteOf(hop))) {
    // headersFor merges names that differ only in letter case, so there is at most one Cookie to
    // find.
    if (isCookie(name, value)) return value;
  }
  return std::nullopt;
}

bool RequestPolicy::cookieConfigured(const std::string& domain, const std::string& name) const {
  for (const auto& [key, names] : cookieNames_) {
    // The name is compared exactly, letter case included, and the name and the domain must both
    // fit the same key.
    if (std::find(names.begin(), names.end(), name) != names.end() &&
        cookieDomainReaches(domain, key)) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> RequestPolicy::refererFor(const Origin& hop) const {
  if (referer_ == "none") return std::nullopt;
  if (referer_ == "origin") return hop.text();
  return referer_;
}

bool RequestPolicy::isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool RequestPolicy::holdsControlBytes(std::string_view location) {
  return std::any_of(location.begin(), location.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

// The order of the checks decides which error is reported: a foreign scheme comes before a
// malformed address, and both before the redirect count.
void RequestPolicy::checkRedirect(const std::string& location, int redirects) {
  const std::string scheme = schemeOf(location);
  if (!scheme.empty() && scheme != "http" && scheme != "https") {
    throw TransportError(TransportError::Case::redirectNotHttp);
  }
  if (scheme.empty() || holdsControlBytes(location) || !Origin::of(location)) {
    throw TransportError(TransportError::Case::redirectMalformed);
  }
  // With a maximum of 10, the tenth redirect passes and the eleventh throws.
  if (redirects > kMaxRedirects) {
    throw TransportError(TransportError::Case::tooManyRedirects);
  }
}

}  // namespace tovrin
