/*
 * Runs RequestPolicy against small configurations and compares what each hop would carry. The
 * first tests cover headers and cookies, including how keys and URLs that are spelt differently
 * meet; the later ones cover the Referer and redirects. The policy needs no network, since hops
 * are made from URL text with Origin::of.
 */
#include "net/request_policy.h"

#include <gtest/gtest.h>

#include "net/download_errors.h"

namespace tovrin {
namespace {

// The two keys share a host but differ in scheme and port, so each hop must pick up one set of
// headers and leave out the other.
TEST(RequestPolicy, ConfiguredHeadersGoToTheirOwnSiteOnly) {
  RequestPolicy policy("origin", {{"http://own.test:8080", {{"Cookie", "a=b"}, {"X-Empty", ""}}},
                                  {"https://own.test", {{"Authorization", "Bearer t"}}}});
  // The Cookie goes to the client's own Cookie line, beside the cookies file's.
  EXPECT_EQ(policy.headerLines(*Origin::of("http://OWN.test:8080/a.jpg")),
            (std::vector<std::string>{"Accept-Encoding:", "X-Empty;"}));
  // The upper-case host still matches, because Origin and the key both hold the host in lower
  // case.
  EXPECT_EQ(policy.cookieFor(*Origin::of("http://OWN.test:8080/a.jpg")), "a=b");
  EXPECT_EQ(policy.headerLines(*Origin::of("https://own.test/a.jpg")),
            (std::vector<std::string>{"Accept-Encoding:", "Authorization: Bearer t"}));
  EXPECT_EQ(policy.cookieFor(*Origin::of("https://own.test/a.jpg")), std::nullopt);
  // Near misses of the configured keys: another port, the default port 80, a longer host that
  // merely begins with the configured one, and another host on the same port. Each gets just the
  // line that suppresses Accept-Encoding.
  for (const char* other : {"http://own.test:8081/a.jpg", "http://own.test/a.jpg",
                            "https://own.test.evil/a.jpg", "http://other.test:8080/a.jpg"}) {
    EXPECT_EQ(policy.headerLines(*Origin::of(other)), std::vector<std::string>{"Accept-Encoding:"})
        << other;
    EXPECT_EQ(policy.cookieFor(*Origin::of(other)), std::nullopt) << other;
  }
}

// isCookie turns down an empty value, so the header takes the ordinary path and cookieFor finds
// nothing.
TEST(RequestPolicy, AnEmptyCookieStaysARawHeader) {
  RequestPolicy policy("origin", {{"http://own.test", {{"Cookie", ""}}}});
  EXPECT_EQ(policy.headerLines(*Origin::of("http://own.test/a.jpg")),
            (std::vector<std::string>{"Accept-Encoding:", "Cookie;"}));
  EXPECT_EQ(policy.cookieFor(*Origin::of("http://own.test/a.jpg")), std::nullopt);
}

// A stored cookie gives way only if its name is configured and its domain reaches that same site.
// "t" for ".example.com" reaches img.example.com, while "s" for the sibling cdn.example.com does
// not. "u" is configured for other.test alone, so example.com leaves it untouched. The upper-case
// "COOKIE" in the second key shows that the header's own name may have any letter case.
TEST(RequestPolicy, TheFilesCookiesGiveWayToConfiguredOnes) {
  RequestPolicy policy("origin", {{"https://img.example.com", {{"Cookie", "s=1; t=2"}}},
                                  {"https://*.other.test", {{"COOKIE", "u=3"}}}});
  const struct {
    const char* domain;
    const char* name;
    bool configured;
  } cases[] = {
      {"img.example.com", "s", true},     {".example.com", "t", true},
      {"example.com", "u", false},        {"cdn.example.com", "s", false},
      {"a.other.test", "u", true},        {".other.test", "u", true},
      {"img.example.com", "S", false},  // cookie names are case-sensitive
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy.cookieConfigured(c.domain, c.name), c.configured) << c.domain << " " << c.name;
  }
}

TEST(RequestPolicy, AKeyMatchesItsRequestsHoweverEitherSpellsTheHost) {
  RequestPolicy policy("origin", {{"http://127.1", {{"Authorization", "a"}}},
                                  {"http://[0:0::1]:8080", {{"Authorization", "c"}}}});
  for (const char* url : {"http://127.0.0.1/a.jpg", "http://127.1:80/a.jpg"}) {
    EXPECT_EQ(policy.headerLines(*Origin::of(url)),
              (std::vector<std::string>{"Accept-Encoding:", "Authorization: a"}))
        << url;
  }
  EXPECT_EQ(policy.headerLines(*Origin::of("http://[::1]:08080/a.jpg")),
            (std::vector<std::string>{"Accept-Encoding:", "Authorization: c"}));
}

TEST(RequestPolicy, RefererFollowsTheSetting) {
  Origin hop = *Origin::of("http://Example.ORG:8080/a/b.jpg");
  // "origin" sends the hop's own root: the path is dropped, the host is in lower case and the
  // explicit port is kept.
  EXPECT_EQ(RequestPolicy("origin", {}).refererFor(hop), "http://example.org:8080/");
  EXPECT_EQ(RequestPolicy("none", {}).refererFor(hop), std::nullopt);
  EXPECT_EQ(RequestPolicy("https://site.test/page", {}).refererFor(hop), "https://site.test/page");
}

TEST(RequestPolicy, RedirectsLeadToAddressesOverHttpAndEndAfterTen) {
  struct Row {
    std::string location;
    int redirects;
    // Empty when the redirect is to be followed.
    std::optional<TransportError::Case> error;
  };
  // Redirects 10 and 11 to one address mark the two sides of the limit. The GOPHER row is also
  // over the limit yet expects redirectNotHttp, which fixes the scheme check as the first one.
  // Rows with a control character expect redirectMalformed even where the rest reads as an http
  // address.
  const std::vector<Row> rows = {
      {"http://a.test/x.jpg", 1, {}},
      {"https://a.test/x.jpg", 10, {}},
      {"https://a.test/x.jpg", 11, TransportError::Case::tooManyRedirects},
      {"file:///etc/hostname", 1, TransportError::Case::redirectNotHttp},
      {"ftp://a.test/x.jpg", 1, TransportError::Case::redirectNotHttp},
      {"gopher://127.0.0.1/x", 1, TransportError::Case::redirectNotHttp},
      {"GOPHER://127.0.0.1/x", 11, TransportError::Case::redirectNotHttp},
      {"HTTPS://a.test/x.jpg", 1, {}},
      // libcurl hands over a Location it cannot read as it came.
      {"http://[::1/x", 1, TransportError::Case::redirectMalformed},
      {"http://exa mple.test/x", 1, TransportError::Case::redirectMalformed},
      {"http://a.test:99999999/x", 1, TransportError::Case::redirectMalformed},
      {"/a\x01b", 1, TransportError::Case::redirectMalformed},
      {"http://a.test/a\x7f", 1, TransportError::Case::redirectMalformed},
      {"http://a.test/\r\nSet-Cookie: x=1", 1, TransportError::Case::redirectMalformed},
      {"", 1, TransportError::Case::redirectMalformed},
  };
  for (const Row& row : rows) {
    // Starts empty for each row, so a call that throws nothing compares equal to a row without an
    // error.
    std::optional<TransportError::Case> error;
    try {
      RequestPolicy::checkRedirect(row.location, row.redirects);
    } catch (const TransportError& e) {
      error = e.kind;
    }
    EXPECT_EQ(error, row.error) << row.location << " " << row.redirects;
  }
  for (long status : {301, 302, 303, 307, 308}) EXPECT_TRUE(RequestPolicy::isRedirect(status));
  // 300, 304 and 305 are in the 3xx range too, yet they are not followed.
  for (long status : {200, 300, 304, 305, 404}) EXPECT_FALSE(RequestPolicy::isRedirect(status));
}

}  // namespace
}  // namespace tovrin
