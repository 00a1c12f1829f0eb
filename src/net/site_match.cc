/*
 * Parses configured site keys and picks the headers for a request from those that match it.
 * SiteHeaders parses and sorts its keys once, least specific first; headersFor then walks them in
 * that order and lets later values overwrite earlier ones. Key hosts and ports go through
 * urlAuthority, so siteMatches can compare them by plain equality.
 */
#include "net/site_match.h"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "address/site_domain.h"
#include "address/url_authority.h"
#include "platform/error.h"
#include "text/text.h"

namespace tovrin {
namespace {

// Refusing a dot at either end and two in a row rules out empty labels.
bool isHostName(std::string_view host) {
  if (host.empty() || host.starts_with('.') || host.ends_with('.') ||
      host.find("..") != std::string_view::npos)
    return false;
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.';
  });
}

bool isIpv6Literal(std::string_view host) {
  // The shortest address that passes is "[::]", with four characters.
  if (host.size() < 4 || !host.starts_with('[') || !host.ends_with(']')) return false;
  host = host.substr(1, host.size() - 2);
  return host.find(':') != std::string_view::npos &&
         std::all_of(host.begin(), host.end(),
                     [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
}


// The order in which matching keys are applied: later ones win.
auto specificity(const SiteKey& key) {
  // Tuples compare from the left and false sorts before true. "*.example.com" gives (false, 11,
  // false), "*.img.example.com" (false, 15, false) and "img.example.com" (true, 15, false), so
  // they are applied in that order.
  return std::make_tuple(!key.withSubdomains, key.host.size(), key.port.has_value());
}

}  // namespace

std::optional<SiteKey> parseSiteKey(std::string_view text) {
  size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  SiteKey key;
  key.scheme = asciiLowercase(text.substr(0, separator));
  if (key.scheme != "http" && key.scheme != "https") return std::nullopt;
  std::string_view authority = text.substr(separator + 3);
  // Only one slash is dropped, so a second one stays in the authority.
  if (authority.ends_with('/')) authority.remove_suffix(1);
  if (authority.starts_with("*.")) {
    key.withSubdomains = true;
    authority.remove_prefix(2);
  }
  std::optional<AuthorityParts> parts = splitAuthority(authority);
  if (!parts || parts->userinfo) return std::nullopt;
  // A key names a port in at most 5 digits ("8080", "00443"), never 0.
  std::optional<std::string_view> port = parts->port;
  if (port && (port->empty() || port->size() > 5 ||
               port->find_first_not_of("0123456789") != std::string_view::npos))
    return std::nullopt;
  bool ipv6 = isIpv6Literal(parts->host);
  // A bracketed address passes only without "*."; anything else must be a plain host name.
  if (!(ipv6 ? !key.withSubdomains : isHostName(parts->host))) return std::nullopt;
  // The host and port as the requests read them, so that a key matches the
  // requests it names however either is spelt (127.1 is 127.0.0.1).
  std::optional<UrlAuthority> where =
      urlAuthority(key.scheme + "://" + std::string(authority) + "/");
  if (!where) return std::nullopt;
  if (port) {
    // The digit check above lets "0" and "00000" through, so zero is refused here by its value.
    if (!where->effectivePort || *where->effectivePort == 0) return std::nullopt;
    key.port = where->effectivePort;
  }
  key.host = where->host;
  return key;
}

bool siteMatches(const SiteKey& key, const RequestSite& site) {
  if (key.scheme != site.scheme) return false;
  // A key without a port skips this test and takes requests on every port.
  if (key.port && *key.port != site.port) return false;
  if (site.host == key.host) return true;
  return key.withSubdomains && isWithinDomain(site.host, key.host);
}

SiteHeaders::SiteHeaders(const HeadersBySite& bySite) {
  for (const auto& [text, headers] : bySite) {
    std::optional<SiteKey> key = parseSiteKey(text);
    if (!key) throw Error(ErrorCase::siteKeyInvalid);
    sites_.emplace_back(std::move(*key), headers);
  }
  // Keys of equal rank keep the order of their text, which comes from the map, so the result does
  // not vary between runs.
  std::stable_sort(sites_.begin(), sites_.end(), [](const auto& a, const auto& b) {
    return specificity(a.first) < specificity(b.first);
  });
}

std::vector<std::pair<std::string, std::string>> SiteHeaders::headersFor(
    const RequestSite& site) const {
  std::map<std::string, std::pair<std::string, std::string>> byLowerName;
  for (const auto& [key, headers] : sites_) {
    if (!siteMatches(key, site)) continue;
    // A later key replaces the name's spelling along with its value: "Cookie: wide" followed by
    // "cookie: exact" leaves "cookie: exact".
    for (const auto& [name, value] : headers) byLowerName[asciiLowercase(name)] = {name, value};
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [lowerName, header] : byLowerName) out.push_back(std::move(header));
  return out;
}

}  // namespace tovrin
