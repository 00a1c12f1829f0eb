// Hosts and the domains above them: whether a host lies in a domain, and a
// host's site, its registrable domain by the Public Suffix List.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

// `host` is `domain` or a name below it ("a.b.example" in "example"); both
// in lower case, without a trailing dot. An IP address is only itself.
bool isWithinDomain(std::string_view host, std::string_view domain);

// An IPv4 address, or an IPv6 one with or without its brackets.
bool isIpAddressHost(std::string_view host);

// The registrable domain of a lower-case host ("example.co.uk" for
// "a.example.co.uk"), a trailing dot aside; nothing for an IP address, a
// public suffix itself ("co.uk", "github.io") and an empty name. Unicode
// names are given in their xn-- form.
std::optional<std::string> registrableDomain(std::string_view host);

// Whether `domain` is a public suffix, on which no site may set a cookie
// for its hosts. An IP address never is.
bool isPublicSuffix(std::string_view domain);

}  // namespace tovrin
