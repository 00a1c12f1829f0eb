/*
 * Covers the site keys in three steps: which texts parse and into what, which requests a parsed
 * key matches, and which headers SiteHeaders then picks. The tables name their rows with
 * SCOPED_TRACE, so a failure shows the key it came from.
 */
#include "net/site_match.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace tovrin {
namespace {

// The expected values are the normalised ones: scheme and host in lower case, "*." turned into a
// flag, one closing slash dropped, and "00080" read as port 80. A key without a port keeps none,
// rather than its scheme's default.
TEST(SiteKeyTest, ParsesTheKeyForms) {
  struct Row {
    const char* text;
    const char* scheme;
    const char* host;
    bool withSubdomains;
    std::optional<std::uint16_t> port;
  };
  for (const Row& row : {
           Row{"https://img.example.com", "https", "img.example.com", false, std::nullopt},
           Row{"http://127.0.0.1:8080", "http", "127.0.0.1", false, 8080},
           Row{"HTTPS://*.Example.ORG/", "https", "example.org", true, std::nullopt},
           Row{"http://[::1]:81", "http", "[::1]", false, 81},
           Row{"https://xn--bcher-kva.example", "https", "xn--bcher-kva.example", false,
               std::nullopt},
           // As the requests read them: the same host and port however spelt.
           Row{"http://127.1:00080", "http", "127.0.0.1", false, 80},
           Row{"http://[0:0::1]", "http", "[::1]", false, std::nullopt},
       }) {
    SCOPED_TRACE(row.text);
    std::optional<SiteKey> key = parseSiteKey(row.text);
    // ASSERT leaves the test at once, so the lines below do not dereference an empty key.
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->scheme, row.scheme);
    EXPECT_EQ(key->host, row.host);
    EXPECT_EQ(key->withSubdomains, row.withSubdomains);
    EXPECT_EQ(key->port, row.port);
  }
}

TEST(SiteKeyTest, RefusesEverythingElse) {
  for (const char* text : {
           "Cookie", "example.com", "ftp://example.com", "https://", "https://*.",
           "https://example.com/path", "https://example.com?x", "https://user@example.com",
           "https://example.com:0", "https://example.com:65536", "https://example.com:",
           "https://example.com:8x", "https://exa mple.com", "https://example..com",
           "https://.example.com", "https://ex*ample.com", "https://*.*.example.com",
           "https://*.[::1]", "https://bücher.example", "https://example.com//",
           "https://@example.com", "https://example.com:80:90", "https://[::1]x:80",
           "https://[::1", "https://example.com:+80",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseSiteKey(text).has_value());
  }
}

TEST(SiteKeyTest, MatchesSchemeHostAndPort) {
  struct Row {
    const char* key;
    RequestSite site;
    bool matches;
  };
  // The first row has port 8080 and still matches, as its key names no port. "*.example.com" takes
  // the bare domain and subdomains at any depth, but not badexample.com, where no dot comes before
  // the domain.
  for (const Row& row : {
           Row{"http://127.0.0.1", {"http", "127.0.0.1", 8080}, true},
           Row{"http://127.0.0.1", {"http", "127.0.0.2", 8080}, false},
           Row{"https://127.0.0.1", {"http", "127.0.0.1", 8080}, false},
           Row{"http://127.0.0.1", {"https", "127.0.0.1", 443}, false},
           Row{"http://127.0.0.1:8080", {"http", "127.0.0.1", 8080}, true},
           Row{"http://127.0.0.1:8080", {"http", "127.0.0.1", 8081}, false},
           Row{"https://example.com:443", {"https", "example.com", 443}, true},
           Row{"https://example.com", {"https", "img.example.com", 443}, false},
           Row{"https://*.example.com", {"https", "example.com", 443}, true},
           Row{"https://*.example.com", {"https", "img.example.com", 443}, true},
           Row{"https://*.example.com", {"https", "a.b.example.com", 443}, true},
           Row{"https://*.example.com", {"https", "badexample.com", 443}, false},
           Row{"https://*.example.com", {"https", "example.com.evil", 443}, false},
           Row{"http://[::1]", {"http", "[::1]", 80}, true},
       }) {
    SCOPED_TRACE(std::string(row.key) + " " + row.site.scheme + "://" + row.site.host);
    EXPECT_EQ(siteMatches(*parseSiteKey(row.key), row.site), row.matches);
  }
}

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(SiteHeadersTest, SendsTheHeadersOfEveryMatchingKey) {
  // The keys overlap on purpose: two wildcards of different length, an exact host with and without
  // a port, and the same host over http. The cookie is spelt in two letter cases to show that
  // names are merged regardless of case.
  SiteHeaders headers({
      {"https://*.example.com", {{"Cookie", "wide"}, {"X-Wide", "1"}}},
      {"https://img.example.com", {{"cookie", "exact"}}},
      {"https://*.img.example.com", {{"Cookie", "narrower"}}},
      {"https://img.example.com:8443", {{"Authorization", "port"}}},
      {"http://img.example.com", {{"X-Plain", "http"}}},
  });
  // Both wildcards and the exact host match here. The cookie goes from "wide" to "narrower" to
  // "exact", while X-Wide has no rival and survives.
  EXPECT_EQ(headers.headersFor({"https", "img.example.com", 443}),
            (Headers{{"cookie", "exact"}, {"X-Wide", "1"}}));
  // On 8443 the key with the port joins in. It sets another name, so it adds a header and replaces
  // none; the order is by lower-cased name.
  EXPECT_EQ(headers.headersFor({"https", "img.example.com", 8443}),
            (Headers{{"Authorization", "port"}, {"cookie", "exact"}, {"X-Wide", "1"}}));
  // The exact key does not reach a subdomain, so the longer wildcard has the last word on the
  // cookie.
  EXPECT_EQ(headers.headersFor({"https", "a.img.example.com", 443}),
            (Headers{{"Cookie", "narrower"}, {"X-Wide", "1"}}));
  // The https keys stay out entirely, even though the host is the same.
  EXPECT_EQ(headers.headersFor({"http", "img.example.com", 80}), (Headers{{"X-Plain", "http"}}));
  EXPECT_EQ(headers.headersFor({"https", "other.org", 443}), Headers{});
}

TEST(SiteHeadersTest, RefusesAKeyThatNamesNoSite) {
  // "Cookie" has no "://", so parseSiteKey returns nothing and the constructor throws.
  EXPECT_THROW(SiteHeaders({{"Cookie", {{"a", "b"}}}}), Error);
}

}  // namespace
}  // namespace tovrin
