#include "address/url.h"

#include <gtest/gtest.h>

#include <optional>

namespace tovrin {
namespace {

TEST(UrlParse, AcceptsAbsoluteUrlsAndEncodesWhatAUrlNeverHolds) {
  struct Case {
    std::string input;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"https://host/a/img001.jpg", "https://host/a/img001.jpg"},
      {"http://127.0.0.1:8080/p_12.png", "http://127.0.0.1:8080/p_12.png"},
      {"https://host/a b/c d.jpg", "https://host/a%20b/c%20d.jpg"},
      {"https://host/画像/ページ.jpg",
       "https://host/%E7%94%BB%E5%83%8F/%E3%83%9A%E3%83%BC%E3%82%B8.jpg"},
      {"https://host/a%20b.jpg", "https://host/a%20b.jpg"},  // escapes stay as they are
      {"https://host/100%.jpg", "https://host/100%25.jpg"},
      {"https://host/a\"b<c>d\\e^f`g{h|i}.jpg",
       "https://host/a%22b%3Cc%3Ed%5Ce%5Ef%60g%7Bh%7Ci%7D.jpg"},
      {"https://host/a.jpg?size=large&x=1#top", "https://host/a.jpg?size=large&x=1#top"},
      {"https://host/a.jpg?q=a b", "https://host/a.jpg?q=a%20b"},
      {"https://user:pw@host:443/a", "https://user:pw@host:443/a"},
      {"http://[::1]:8000/a.jpg", "http://[::1]:8000/a.jpg"},
      {"https://host/p[1]/a.jpg?k=[2]", "https://host/p%5B1%5D/a.jpg?k=%5B2%5D"},
      {"https://host", "https://host"},
      {"file:///home/kim/Desktop/fetcher_dl/", "file:///home/kim/Desktop/fetcher_dl/"},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->text(), c.text) << c.input;
  }
}

TEST(UrlParse, RejectsWhatIsNotAnAbsoluteUrl) {
  for (const char* input : {
           "",
           "host/a.jpg",
           "/a/b.jpg",
           "//host/a.jpg",
           ":host",
           "1http://host/a",
           "ht tp://host/a",  // the space makes the scheme invalid
           "https://host:80x/a.jpg",
           "https://host:-1/a",
           "http://[::1/a",
           "http://[::1]x/a",
           "http://[::1]x:80/a",
           "http://a@b@host/a",
           "http://host:80:90/a",
       }) {
    EXPECT_FALSE(Url::parse(input).has_value()) << input;
  }
}

TEST(ParseWebAddress, GivesTheAddressTheHttpClientUses) {
  struct Case {
    std::string input;
    std::optional<std::string> text;  // nothing: not an address the client can use
  };
  const std::vector<Case> cases = {
      {"https://host/a/img001.jpg", "https://host/a/img001.jpg"},
      {"http://127.0.0.1:8000/p 1.jpg?q=a b#f", "http://127.0.0.1:8000/p%201.jpg?q=a%20b#f"},
      {"https://Example.COM/A.jpg", "https://Example.COM/A.jpg"},  // ASCII hosts as written
      {"https://my_host-1.example/a.jpg", "https://my_host-1.example/a.jpg"},
      {"https://user:pw@host:443/a", "https://user:pw@host:443/a"},
      {"https://host:65535/a", "https://host:65535/a"},
      {"https://host:00080/a", "https://host:00080/a"},
      {"https://host:/a", "https://host:/a"},
      {"https://host", "https://host"},
      {"http://[::1]:8000/a.jpg", "http://[::1]:8000/a.jpg"},
      // Unicode hosts in their IDNA ASCII form; the path stays percent-encoded.
      {"https://例え.テスト/画像/001.jpg",
       "https://xn--r8jz45g.xn--zckzah/%E7%94%BB%E5%83%8F/001.jpg"},
      {"https://%E4%BE%8B%E3%81%88.jp/a.jpg", "https://xn--r8jz45g.jp/a.jpg"},
      {"http://bücher.example:8080/a.png?x", "http://xn--bcher-kva.example:8080/a.png?x"},
      {"http://BÜCHER.example/a.png", "http://xn--bcher-kva.example/a.png"},
      {"https://faß.de/a.jpg", "https://xn--fa-hia.de/a.jpg"},  // nontransitional
      {"https://user:pä@bücher.example/a", "https://user:p%C3%A4@xn--bcher-kva.example/a"},
      {"https://１２７.０.０.１/a.jpg", "https://127.0.0.1/a.jpg"},
      // Hosts and ports the client cannot use.
      {"https:///a.jpg", std::nullopt},
      {"https://user@/a.jpg", std::nullopt},
      {"https://:8000/a.jpg", std::nullopt},
      {"https://ho st/a.jpg", std::nullopt},
      {"https://host!/a.jpg", std::nullopt},
      {"https://ho%20st/a.jpg", std::nullopt},
      {"https://ho%zzst/a.jpg", std::nullopt},
      {"https://host%FF/a.jpg", std::nullopt},
      {"https://host\\evil/a.jpg", std::nullopt},
      {"https://host:99999/a.jpg", std::nullopt},
      {"https://host:65536/a.jpg", std::nullopt},
      {"https://host:123456/a.jpg", std::nullopt},
      {"https://host:8x/a.jpg", std::nullopt},
      {"https://bü cher.example/a.jpg", std::nullopt},
      {"https://ü.xn--a.example/a.jpg", std::nullopt},   // not valid Punycode
      {"https://a\u200Db.example/a.jpg", std::nullopt},  // a joiner out of context
      {"http://[::1/a", std::nullopt},
      {"http://[::1]x/a", std::nullopt},
      {"http://[::1]x:80/a", std::nullopt},
      {"http://host:80:90/a", std::nullopt},
      {"ftp://host/a.jpg", std::nullopt},
      {"HTTP://host/a.jpg", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parseWebAddress(c.input);
    if (c.text) {
      ASSERT_TRUE(url.has_value());
      EXPECT_EQ(url->text(), *c.text);
      EXPECT_EQ(url->fileName(), Url::parse(c.input)->fileName());
    } else {
      EXPECT_FALSE(url.has_value()) << url->text();
    }
  }
}

TEST(UrlParse, SplitsQueryAndFragment) {
  auto url = Url::parse("https://host/dir/view.php?file=img001.jpg#part?x");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->path(), "/dir/view.php");
  EXPECT_EQ(url->query(), "file=img001.jpg");
  EXPECT_EQ(url->fragment(), "part?x");
  EXPECT_EQ(url->fileExtension(), "php");

  auto bare = Url::parse("https://host/a.jpg");
  EXPECT_EQ(bare->query(), std::nullopt);
  EXPECT_EQ(bare->fragment(), std::nullopt);
  auto empty = Url::parse("https://host/a.jpg?#");
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
}

TEST(Url, PathComponentsAndExtension) {
  struct Case {
    std::string url;
    std::string fileName;
    std::string fileExtension;
    std::string fileStem;
  };
  const std::vector<Case> cases = {
      {"https://host/a/img001.jpg", "img001.jpg", "jpg", "img001"},
      {"https://host/a/IMG001.JPG?x=y.png", "IMG001.JPG", "JPG", "IMG001"},
      {"https://host/a/archive.tar.gz", "archive.tar.gz", "gz", "archive.tar"},
      {"https://host/a/img001", "img001", "", "img001"},
      {"https://host/a/", "", "", ""},
      {"https://host", "", "", ""},
      {"https://host/a%2Fb.jpg", "a/b.jpg", "jpg", "a/b"},
      {"https://host/%E7%94%BB%E5%83%8F001.png", "画像001.png", "png", "画像001"},
      {"https://host/a%20b.webp", "a b.webp", "webp", "a b"},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(url->fileName(), c.fileName) << c.url;
    EXPECT_EQ(url->fileExtension(), c.fileExtension) << c.url;
    EXPECT_EQ(url->fileStem(), c.fileStem) << c.url;
  }
}

TEST(Url, DeletingLastPathComponentKeepsTheFolder) {
  struct Case {
    std::string url;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"https://host/a/img001.jpg?x=1#f", "https://host/a/"},
      {"https://host/a/", "https://host/a/"},
      {"https://host/img.jpg", "https://host/"},
      {"https://host", "https://host/"},
      {"https://u@host:8080/a/b/c.png", "https://u@host:8080/a/b/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Url::parse(c.url)->folder().text(), c.folder) << c.url;
  }
}

TEST(Url, AppendingPathComponentEncodesTheName) {
  struct Case {
    std::string base;
    std::string name;
    bool isDirectory;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"https://host/a/", "img001.jpg", false, "https://host/a/img001.jpg"},
      {"https://host/a", "img001.jpg", false, "https://host/a/img001.jpg"},
      {"https://host/a/?q#f", "b.jpg", false, "https://host/a/b.jpg"},
      {"file:///home/u/Desktop/", "tovrin_dl", true, "file:///home/u/Desktop/tovrin_dl/"},
      {"https://host/a/", "a b?c#d%e/f.jpg", false, "https://host/a/a%20b%3Fc%23d%25e%2Ff.jpg"},
      {"https://host/a/", "画像.png", false, "https://host/a/%E7%94%BB%E5%83%8F.png"},
      {"https://host/a/", "x_(1)+a,b;c=d@e:f~g.jpg", false,
       "https://host/a/x_(1)+a,b;c=d@e:f~g.jpg"},
  };
  for (const Case& c : cases) {
    Url url = Url::parse(c.base)->child(c.name, c.isDirectory);
    EXPECT_EQ(url.text(), c.text) << c.name;
    if (!c.isDirectory) EXPECT_EQ(url.fileName(), c.name);
  }
}

TEST(Url, FilePathsRoundTrip) {
  struct Case {
    std::string path;
    bool isDirectory;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"/home/kim/Desktop/tovrin_dl", true, "file:///home/kim/Desktop/tovrin_dl/"},
      {"/home/kim/Desktop/tovrin_dl/", true, "file:///home/kim/Desktop/tovrin_dl/"},
      {"/home/kim/My Desktop/a.jpg", false, "file:///home/kim/My%20Desktop/a.jpg"},
      {"/home/kim/デスクトップ/", true,
       "file:///home/kim/%E3%83%87%E3%82%B9%E3%82%AF%E3%83%88%E3%83%83%E3%83%97/"},
      {"/tmp/100% #1?.png", false, "file:///tmp/100%25%20%231%3F.png"},
  };
  for (const Case& c : cases) {
    Url url = Url::fromFilePath(c.path, c.isDirectory);
    EXPECT_EQ(url.text(), c.text) << c.path;
    EXPECT_EQ(url.scheme(), "file");
    std::string expectedPath = c.path;
    if (c.isDirectory && !expectedPath.ends_with('/')) expectedPath += '/';
    EXPECT_EQ(url.filePath(), expectedPath) << c.path;
    auto reparsed = Url::parse(url.text());
    ASSERT_TRUE(reparsed) << c.path;
    EXPECT_EQ(*reparsed, url) << c.path;
    EXPECT_EQ(reparsed->filePath(), expectedPath) << c.path;
  }
}

TEST(Url, WithQueryReplacesTheQuery) {
  Url url = *Url::parse("https://host/a.jpg?old=1#frag");
  EXPECT_EQ(url.withQuery("new=2").text(), "https://host/a.jpg?new=2#frag");
  EXPECT_EQ(url.withQuery(std::nullopt).text(), "https://host/a.jpg#frag");
}

TEST(PercentCoding, DecodesEscapesAndLeavesTheRest) {
  struct Case {
    std::string encoded;
    std::string decoded;
  };
  const std::vector<Case> cases = {
      {"a%20b", "a b"}, {"%E7%94%BB", "画"}, {"%e7%94%bb", "画"}, {"100%", "100%"},
      {"%2", "%2"},     {"%zz", "%zz"},      {"%41%42", "AB"},    {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(percentDecode(c.encoded), c.decoded) << c.encoded;
  EXPECT_EQ(percentEncodePathComponent("a b/c?d#%é"), "a%20b%2Fc%3Fd%23%25%C3%A9");
}

}  // namespace
}  // namespace tovrin
