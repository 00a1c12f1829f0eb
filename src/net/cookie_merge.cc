/*
 * Reads cookie names out of a header value and decides whether a stored cookie's domain can apply
 * to a site. Both work on plain text; domains are first brought to one bare, lower-case form.
 */
#include "net/cookie_merge.h"

#include <algorithm>

#include "address/site_domain.h"

namespace tovrin {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, hence the unsigned char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::vector<std::string> cookieNames(std::string_view headerValue) {
  std::vector<std::string> names;
  while (!headerValue.empty()) {
    const std::size_t end = std::min(headerValue.find(';'), headerValue.size());
    const std::string_view pair = headerValue.substr(0, end);
    // Only the first '=' splits, so "b=x=y" gives b, and a piece without one is a name as a whole.
    const std::string_view name = trimmed(pair.substr(0, std::min(pair.find('='), pair.size())));
    if (!name.empty()) names.emplace_back(name);
    headerValue.remove_prefix(std::min(end + 1, headerValue.size()));
  }
  return names;
}

std::string bareCookieDomain(std::string_view listed) {
  constexpr std::string_view kHttpOnly = "#HttpOnly_";
  // The prefix goes first because the dots stand behind it, as in "#HttpOnly_.example.com".
  if (listed.starts_with(kHttpOnly)) listed.remove_prefix(kHttpOnly.size());
  while (listed.starts_with('.')) listed.remove_prefix(1);
  return lowered(listed);
}

bool cookieDomainReaches(std::string_view domain, const SiteKey& key) {
  const std::string cookieDomain = bareCookieDomain(domain);
  // "" and "." both end up empty here and reach no site.
  if (cookieDomain.empty()) return false;
  return isWithinDomain(key.host, cookieDomain) ||
         (key.withSubdomains && isWithinDomain(cookieDomain, key.host));
}

}  // namespace tovrin
