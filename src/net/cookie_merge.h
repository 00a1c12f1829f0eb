// A Cookie header configured for a site and the cookies file's cookies go
// out on one Cookie line; where both name the same cookie, the configured
// value wins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/site_match.h"

namespace tovrin {

// The cookie names of a Cookie header value "a=1; b=2", in order.
std::vector<std::string> cookieNames(std::string_view headerValue);

// A stored cookie's domain as libcurl lists it, without "#HttpOnly_" and
// leading dots, in lower case.
std::string bareCookieDomain(std::string_view listed);

// Whether a stored cookie of `domain` (as the cookies file writes it: a
// leading "." allowed, "#HttpOnly_" before it too) can be sent to some
// request of `key`'s site: the domain is the site's host or one above it,
// or, for a key with subdomains, one below it.
bool cookieDomainReaches(std::string_view domain, const SiteKey& key);

}  // namespace tovrin
