// What each request of a download carries and where its redirects may lead.
// The configured headers go only to the copied address's own host, never
// across a redirect to another one; the Referer is the configured one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/origin.h"

namespace tovrin {

class RequestPolicy {
 public:
  // `referer`: "origin" | "none" | an absolute http(s) URL.
  RequestPolicy(std::string referer, std::map<std::string, std::string> headers);

  // Header lines in the HTTP client's form: "Name: value", "Name;" for an
  // empty value, "Name:" for a header the client must not send by itself.
  std::vector<std::string> headerLines(bool toOwnHost) const;
  // The Referer of a request to `hop`; nullopt sends none.
  std::optional<std::string> refererFor(const Origin& hop) const;

  // True for the statuses whose Location is followed.
  static bool isRedirect(long status);
  // Checks the target of the `redirects`-th redirect (counting from 1).
  // Throws TransportError (redirectNotHttp, tooManyRedirects) when it is not http(s) or one too many.
  static void checkRedirect(const std::string& location, int redirects);

 private:
  std::string referer_;
  std::map<std::string, std::string> headers_;
};

}  // namespace tovrin
