/*
 * Checks name extraction and domain matching with tables of inputs, each failure printing its
 * input.
 */
#include "net/cookie_merge.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Covers blanks around names, a value holding '=', empty pieces and a pair without a name, which
// is skipped.
TEST(CookieMerge, NamesOfAHeaderValue) {
  const struct {
    const char* value;
    std::vector<std::string> names;
  } cases[] = {
      {"a=1", {"a"}},
      {"a=1; b=2", {"a", "b"}},
      {" a = 1 ;b=x=y;; c", {"a", "b", "c"}},
      {"", {}},
      {";=5;", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(cookieNames(c.value), c.names) << c.value;
}

// "ample.com" and "badexample.com" share only trailing letters with the other host, so matching
// must respect whole labels. "cdn.example.com" passes only through the subdomain branch.
TEST(CookieMerge, ADomainReachesTheSitesWithinIt) {
  const SiteKey host{"https", "img.example.com", false, std::nullopt};
  const SiteKey domain{"https", "example.com", true, std::nullopt};
  const struct {
    const char* cookieDomain;
    const SiteKey& key;
    bool reaches;
  } cases[] = {
      {"img.example.com", host, true},
      {".example.com", host, true},
      {"#HttpOnly_.example.com", host, true},
      {"EXAMPLE.com", host, true},
      {"other.example.com", host, false},
      {"ample.com", host, false},
      {"cdn.example.com", domain, true},  // a subdomain of a "*." key
      {"example.com", domain, true},
      {"badexample.com", domain, false},
      {"", host, false},
      {".", host, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cookieDomainReaches(c.cookieDomain, c.key), c.reaches) << c.cookieDomain;
  }
}

}  // namespace
}  // namespace tovrin
