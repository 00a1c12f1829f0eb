// Scheme, host and port of an http(s) URL as the HTTP client reads them:
// what tells whether two requests go to the same host, and what a page of
// that host sends as its Referer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tovrin {

struct Origin {
  std::string scheme;
  std::string host;  // lower case
  std::string port;  // "" when the URL gives none
  std::uint16_t effectivePort = 0;  // `port`, else the scheme's own

  // nullopt when the client cannot parse `url`.
  static std::optional<Origin> of(const std::string& url);

  bool sameHost(const Origin& other) const {
    return host == other.host && effectivePort == other.effectivePort;
  }
  // "scheme://host[:port]/".
  std::string text() const {
    return scheme + "://" + host + (port.empty() ? "" : ":" + port) + "/";
  }
  // One key per host and port.
  std::string key() const { return host + ":" + std::to_string(effectivePort); }
};

}  // namespace tovrin
