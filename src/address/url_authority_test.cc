#include "address/url_authority.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovrin {
namespace {

TEST(SplitAuthority, CutsUserinfoHostAndPortAsWritten) {
  struct Case {
    std::string authority;
    bool splits;
    std::optional<std::string> userinfo;
    std::string host;
    std::optional<std::string> port;
  };
  const std::vector<Case> cases = {
      {"example.com", true, std::nullopt, "example.com", std::nullopt},
      {"Example.COM:8080", true, std::nullopt, "Example.COM", "8080"},
      {"h:", true, std::nullopt, "h", ""},
      {"h:00080", true, std::nullopt, "h", "00080"},
      {"h:65536", true, std::nullopt, "h", "65536"},
      {"h:0", true, std::nullopt, "h", "0"},
      {"h:+80", true, std::nullopt, "h", "+80"},
      {"h:1:2", true, std::nullopt, "h", "1:2"},
      {"user:pw@h:1", true, "user:pw", "h", "1"},
      {"a@b@h", true, "a@b", "h", std::nullopt},
      {"@h", true, "", "h", std::nullopt},
      {"[::1]", true, std::nullopt, "[::1]", std::nullopt},
      {"[::1]:81", true, std::nullopt, "[::1]", "81"},
      {"u@[fe80::1%25eth0]:", true, "u", "[fe80::1%25eth0]", ""},
      {"[::1", false, std::nullopt, "", std::nullopt},
      {"[::1]x", false, std::nullopt, "", std::nullopt},
      {"[::1]x:80", false, std::nullopt, "", std::nullopt},
      {"bücher.example:8080", true, std::nullopt, "bücher.example", "8080"},
      {"p%C3%A4@%E4%BE%8B.jp", true, "p%C3%A4", "%E4%BE%8B.jp", std::nullopt},
      {"xn--bcher-kva.example", true, std::nullopt, "xn--bcher-kva.example", std::nullopt},
      {"", true, std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authority);
    std::optional<AuthorityParts> parts = splitAuthority(c.authority);
    ASSERT_EQ(parts.has_value(), c.splits);
    if (!parts) continue;
    EXPECT_EQ(parts->userinfo, c.userinfo);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
  }
}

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
