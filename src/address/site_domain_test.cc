/*
 * Checks the three domain questions against tables of inputs and expected answers, each test
 * looping over its own table. A failed case prints its host or domain and lets the loop go on. The
 * suffix answers come from the list that libpsl loads at run time, so without a list the cases
 * that expect a site fail.
 */
#include "address/site_domain.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovrin {
namespace {

TEST(RegistrableDomain, IsTheSiteByThePublicSuffixList) {
  struct Case {
    std::string host;
    std::optional<std::string> site;
  };
  // The length of the suffix moves the cut: "a.b.c.example.org" keeps two labels,
  // "a.example.co.uk" keeps three, and "img.bob.github.io" keeps three because "github.io" is
  // itself a suffix.
  const std::vector<Case> cases = {
      {"a.example.co.uk", "example.co.uk"},
      {"example.co.uk", "example.co.uk"},
      {"other.co.uk", "other.co.uk"},
      {"manga.example.co.jp", "example.co.jp"},
      {"www.example.ne.jp", "example.ne.jp"},
      {"bob.github.io", "bob.github.io"},
      {"img.bob.github.io", "bob.github.io"},
      {"img.example.com", "example.com"},
      {"a.b.c.example.org", "example.org"},
      {"www.example.xn--55qx5d.cn", "example.xn--55qx5d.cn"},  // 公司.cn
      {"a.xn--wgv71a119e.xn--q9jyb4c", "xn--wgv71a119e.xn--q9jyb4c"},  // 日本語.みんな
      {"img.example.co.uk.", "example.co.uk"},
      {"example.com.", "example.com"},
      {"co.uk", std::nullopt},
      {"co.jp", std::nullopt},
      {"github.io", std::nullopt},
      {"com", std::nullopt},
      {"co.uk.", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"10.1.2.3", std::nullopt},
      {"[::1]", std::nullopt},
      {"::1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(registrableDomain(c.host), c.site) << c.host;
}

TEST(IsPublicSuffix, NamesTheDomainsNoSiteMaySetACookieOn) {
  struct Case {
    std::string domain;
    bool suffix;
  };
  const std::vector<Case> cases = {
      {"co.uk", true},         {"uk", true},          {"co.jp", true},
      {"ne.jp", true},         {"github.io", true},   {"com", true},
      {"co.uk.", true},        {"xn--55qx5d.cn", true},  {"", true},
      {"example.co.uk", false}, {"bob.github.io", false}, {"example.com", false},
      {"a.example.co.jp", false}, {"127.0.0.1", false}, {"[::1]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isPublicSuffix(c.domain), c.suffix) << c.domain;
}

TEST(IsWithinDomain, IsTheDomainOrANameBelowIt) {
  struct Case {
    std::string host;
    std::string domain;
    bool within;
  };
  // "example.com" and "a.example.com" appear in both orders, since the relation holds only from
  // the lower name to the upper one.
  const std::vector<Case> cases = {
      {"example.com", "example.com", true},
      {"a.example.com", "example.com", true},
      {"a.b.example.com", "example.com", true},
      {"badexample.com", "example.com", false},
      {"example.com", "a.example.com", false},
      {"example.com", "", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "0.0.1", false},  // an IP address is only itself
  };
  for (const Case& c : cases) EXPECT_EQ(isWithinDomain(c.host, c.domain), c.within) << c.host;
}

}  // namespace
}  // namespace tovrin
