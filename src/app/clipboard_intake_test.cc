#include "app/clipboard_intake.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

std::vector<std::string> texts(const std::vector<Url>& urls) {
  std::vector<std::string> out;
  for (const Url& url : urls) out.push_back(url.text());
  return out;
}

std::vector<Url> parseAll(const std::vector<std::string>& texts) {
  std::vector<Url> urls;
  for (const auto& text : texts) urls.push_back(*Url::parse(text));
  return urls;
}

TEST(WebUrlsFromClipboard, NoTextGivesNothing) {
  EXPECT_TRUE(webUrlsFromClipboard(std::nullopt).empty());
}

TEST(WebUrlsFromClipboard, TakesEveryHttpLineInOrder) {
  struct Case {
    const char* name;
    std::string clipboard;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"empty text", "", {}},
      {"CR LF between two lines",
       "https://host/a/img001.jpg\r\nhttps://host/a/img007.png",
       {"https://host/a/img001.jpg", "https://host/a/img007.png"}},
      {"every line break character",
       "http://h/1.jpg\vhttp://h/2.jpg\fhttp://h/3.jpg\rhttp://h/4.jpg\u0085http://h/5.jpg"
       "\u2028http://h/6.jpg\u2029http://h/7.jpg\n",
       {"http://h/1.jpg", "http://h/2.jpg", "http://h/3.jpg", "http://h/4.jpg", "http://h/5.jpg",
        "http://h/6.jpg", "http://h/7.jpg"}},
      {"spaces and an ideographic space around",
       "  https://host/a/img001.jpg\u3000",
       {"https://host/a/img001.jpg"}},
      {"tab and no-break space around", "\t\u00a0http://host/x.png \t", {"http://host/x.png"}},
      {"capital scheme", "HTTPS://host/a/img001.jpg", {}},
      {"word before the address", "see https://host/a/img001.jpg", {}},
      {"ftp", "ftp://host/a/img001.jpg", {}},
      {"bad port dropped",
       "https://host:8x/a.jpg\nhttps://host:8080/b.jpg",
       {"https://host:8080/b.jpg"}},
      {"same address twice is kept twice",
       "https://host/a.jpg\nhttps://host/a.jpg",
       {"https://host/a.jpg", "https://host/a.jpg"}},
      {"space inside is percent-encoded", "https://host/a b/c.jpg", {"https://host/a%20b/c.jpg"}},
      {"Japanese file name is percent-encoded",
       "https://host/画像/ページ001.jpg",
       {"https://host/%E7%94%BB%E5%83%8F/%E3%83%9A%E3%83%BC%E3%82%B8001.jpg"}},
      {"blank lines between", "\n\n  \nhttp://h/a.gif\n\n", {"http://h/a.gif"}},
      {"Unicode host in its IDNA ASCII form",
       "https://bücher.example/本/p001.jpg",
       {"https://xn--bcher-kva.example/%E6%9C%AC/p001.jpg"}},
      {"hosts and ports the client cannot use are dropped",
       "https://host:99999/a.jpg\nhttps://ho st/b.jpg\nhttps:///c.jpg\nhttps://h/d.jpg",
       {"https://h/d.jpg"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texts(webUrlsFromClipboard(c.clipboard)), c.expected) << c.name;
  }
}

TEST(WebUrlsToImageUrls, KeepsUrlsWhoseLowerCasedExtensionIsATarget) {
  const std::vector<std::string> defaultExts = {"webp", "jpg", "png", "gif"};
  struct Case {
    std::string url;
    std::vector<std::string> exts;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"https://host/a/img001.jpg", defaultExts, true},
      {"https://host/a/IMG001.JPG", defaultExts, true},
      {"https://host/a/img001.WebP", defaultExts, true},
      {"https://host/a/img001.jpg?size=large", defaultExts, true},
      {"https://host/a/img001.jpg#top", defaultExts, true},
      {"https://host/view.php?file=img001.jpg", defaultExts, false},
      {"https://host/a/img001.png#x.jpg", {"jpg"}, false},
      {"https://host/a/", defaultExts, false},
      {"https://host/a/img001", defaultExts, false},
      {"https://host/a/img001", {"jpg", ""}, true},
      {"https://host/a/", {""}, true},
      {"https://host/a/img001.jpeg", defaultExts, false},
      {"https://host/a/archive.jpg.zip", defaultExts, false},
      {"https://host/a/img001.jpg", {}, false},
      {"https://host/%E7%94%BB%E5%83%8F.PNG", defaultExts, true},
  };
  for (const Case& c : cases) {
    auto kept = webUrlsToImageUrls(parseAll({c.url}), c.exts);
    EXPECT_EQ(kept.size(), c.kept ? 1u : 0u) << c.url;
  }
}

TEST(WebUrlsToImageUrls, KeepsInputOrderAndDuplicates) {
  auto urls =
      parseAll({"https://h/b.png", "https://h/x.html", "https://h/a.jpg", "https://h/b.png"});
  EXPECT_EQ(texts(webUrlsToImageUrls(urls, {"jpg", "png"})),
            (std::vector<std::string>{"https://h/b.png", "https://h/a.jpg", "https://h/b.png"}));
}

}  // namespace
}  // namespace tovrin
