#include "address/url_authority.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovrin {
namespace {

TEST(UrlAuthority, HostAndPortAsTheClientReadsThem) {
  struct Case {
    std::string url;
    std::optional<UrlAuthority> where;  // nothing: not taken
  };
  const std::vector<Case> cases = {
      {"https://Img.Example.COM/a.jpg", UrlAuthority{"https", "img.example.com", "", 443}},
      {"HTTP://h:8080/", UrlAuthority{"http", "h", "8080", 8080}},
      {"http://h:00080/", UrlAuthority{"http", "h", "80", 80}},
      {"http://h:/", UrlAuthority{"http", "h", "", 80}},
      {"http://h:0/", UrlAuthority{"http", "h", "0", 0}},
      {"http://127.1/", UrlAuthority{"http", "127.0.0.1", "", 80}},
      {"http://[0:0::1]:81/", UrlAuthority{"http", "[::1]", "81", 81}},
      {"http://user@h:1/x?y#z", UrlAuthority{"http", "h", "1", 1}},
      {"http://h:65536/", std::nullopt},
      {"http://h:+80/", std::nullopt},
      {"http://h:8x/", std::nullopt},
      {"http://h:99999999999/", std::nullopt},
      {"/no/scheme", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::optional<UrlAuthority> where = urlAuthority(c.url);
    ASSERT_EQ(where.has_value(), c.where.has_value());
    if (!where) continue;
    EXPECT_EQ(where->scheme, c.where->scheme);
    EXPECT_EQ(where->host, c.where->host);
    EXPECT_EQ(where->port, c.where->port);
    EXPECT_EQ(where->effectivePort, c.where->effectivePort);
  }
}

}  // namespace
}  // namespace tovrin
