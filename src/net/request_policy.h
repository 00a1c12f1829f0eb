// What each request of a download carries and where its redirects may lead.
// Each request, a redirect's too, carries the configured headers of the
// site keys that match its own address and no others; the Referer is the
// configured one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/origin.h"
#include "net/site_match.h"

namespace tovrin {

class RequestPolicy {
 public:
  // `referer`: "origin" | "none" | an absolute http(s) URL.
  // `headers`: by site key; every key must parse (parseSiteKey).
  RequestPolicy(std::string referer, const HeadersBySite& headers);

  // Header lines in the HTTP client's form: "Name: value", "Name;" for an
  // empty value, "Name:" for a header the client must not send by itself.
  // The lines of a request to `hop`.
  std::vector<std::string> headerLines(const Origin& hop) const;
  // The configured Cookie header of a request to `hop`, which goes to the
  // HTTP client's own Cookie line rather than among headerLines; nullopt
  // when none is configured or its value is empty.
  std::optional<std::string> cookieFor(const Origin& hop) const;
  // Whether a Cookie configured for some site names `name` and a cookie
  // stored for `domain` could reach that site: the configured value wins.
  bool cookieConfigured(const std::string& domain, const std::string& name) const;
  // The Referer of a request to `hop`; nullopt sends none.
  std::optional<std::string> refererFor(const Origin& hop) const;

  // Redirects followed for one request, at most.
  static constexpr int kMaxRedirects = 10;
  // True for the statuses whose Location is followed.
  static bool isRedirect(long status);
  // True when `location` holds a control character (DEL among them), which
  // no address may hold.
  static bool holdsControlBytes(std::string_view location);
  // Checks the target of the `redirects`-th redirect (counting from 1).
  // Throws TransportError: redirectNotHttp for a scheme other than http(s),
  // redirectMalformed for a Location that is no absolute address (the
  // client gives such a Location as it came, control characters and all),
  // tooManyRedirects for one too many.
  static void checkRedirect(const std::string& location, int redirects);

 private:
  std::string referer_;
  SiteHeaders headers_;
  // The cookie names of each site's configured Cookie header.
  std::vector<std::pair<SiteKey, std::vector<std::string>>> cookieNames_;
};

}  // namespace tovrin
