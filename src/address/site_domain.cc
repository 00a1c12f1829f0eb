/*
 * Tells whether a host lies in a domain by comparing text, and finds a host's site through libpsl.
 * Both list queries drop one trailing dot and sort out empty names and IP addresses before they
 * ask the list, which is loaded on first use. When no list can be had, registrableDomain gives
 * nothing and isPublicSuffix gives false for a name that is not empty.
 */
#include "address/site_domain.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <string>

namespace tovrin {
namespace {

// Debian's list (the publicsuffix package) when it is newer than the one
// built into libpsl. Loaded once and never freed: it is read-only and
// shared by every thread.
const psl_ctx_t* suffixList() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return list;
}

std::string withoutTrailingDot(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  return std::string(host);
}

}  // namespace

bool isWithinDomain(std::string_view host, std::string_view domain) {
  if (domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.' && !isIpAddressHost(host);
}

bool isIpAddressHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string text(host);
  unsigned char address[16];
  return inet_pton(AF_INET, text.c_str(), address) == 1 ||
         inet_pton(AF_INET6, text.c_str(), address) == 1;
}

std::optional<std::string> registrableDomain(std::string_view host) {
  const std::string name = withoutTrailingDot(host);
  if (name.empty() || isIpAddressHost(name) || suffixList() == nullptr) return std::nullopt;
  // The result points into `name`, so it is copied before `name` goes away.
  const char* domain = psl_registrable_domain(suffixList(), name.c_str());
  if (domain == nullptr) return std::nullopt;
  return std::string(domain);
}

bool isPublicSuffix(std::string_view domain) {
  const std::string name = withoutTrailingDot(domain);
  if (name.empty()) return true;
  if (isIpAddressHost(name) || suffixList() == nullptr) return false;
  return psl_is_public_suffix(suffixList(), name.c_str()) != 0;
}

}  // namespace tovrin
