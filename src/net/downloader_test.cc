#include "net/downloader.h"

#include <gtest/gtest.h>

#include <optional>

#include "net/test_http_server.h"

namespace tovrin {
namespace {

using Case = Downloader::MyError::Case;

class DownloaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new TestHttpServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { server->clearRequests(); }

  static Url url(const std::string& path) { return *Url::parse(server->url(path)); }

  static TestHttpServer* server;
};

TestHttpServer* DownloaderTest::server = nullptr;

// The outcome of one download: the body, or the error's case and status.
struct Outcome {
  std::optional<std::string> body;
  std::optional<Case> error;
  std::int64_t statusCode = 0;
  bool transportError = false;
};

Outcome fetch(Downloader& downloader, const Url& url) {
  Outcome outcome;
  try {
    outcome.body = toString(downloader.download(url));
  } catch (const Downloader::MyError& error) {
    outcome.error = error.kind;
    outcome.statusCode = error.statusCode;
  } catch (const Downloader::TransportError& error) {
    outcome.transportError = true;
    EXPECT_FALSE(error.description().empty());
  }
  return outcome;
}

TEST_F(DownloaderTest, StatusSequencesAndRetries) {
  server->writeFile("f/ok.jpg", "jpeg bytes");
  server->setScript(R"({
    "/f/503then200": {"statuses": [503, 200], "body": "second"},
    "/f/502then200": {"statuses": [502, 200], "body": "second"},
    "/f/always500": {"statuses": [500]},
    "/f/always504": {"statuses": [504]},
    "/f/501": {"statuses": [501]},
    "/f/505": {"statuses": [505]},
    "/f/204": {"statuses": [204], "body": ""},
    "/f/empty": {"body": ""},
    "/f/moved": {"redirect": "/f/ok.jpg"},
    "/f/nolocation": {"statuses": [302]},
    "/f/garbage": {"garbage": "this is not HTTP\n"}
  })");
  struct Row {
    std::string path;
    std::int64_t tryCountLimit;
    std::optional<std::string> body;
    std::optional<Case> error;
    std::int64_t statusCode;
    std::vector<std::string> requests;
  };
  const std::vector<Row> rows = {
      {"/f/ok.jpg?x=1", 2, "jpeg bytes", {}, 0, {"/f/ok.jpg?x=1"}},
      {"/f/503then200", 2, "second", {}, 0, {"/f/503then200", "/f/503then200"}},
      {"/f/502then200", 2, "second", {}, 0, {"/f/502then200", "/f/502then200"}},
      {"/f/always500", 1, {}, Case::tryCountLimitExceeded, 0, {"/f/always500"}},
      {"/f/always504",
       3,
       {},
       Case::tryCountLimitExceeded,
       0,
       {"/f/always504", "/f/always504", "/f/always504"}},
      {"/f/ok.jpg", 0, {}, Case::tryCountLimitExceeded, 0, {}},
      {"/f/ok.jpg", -5, {}, Case::tryCountLimitExceeded, 0, {}},
      {"/f/missing.jpg", 3, {}, Case::unacceptableStatusCode, 404, {"/f/missing.jpg"}},
      {"/f/501", 3, {}, Case::unacceptableStatusCode, 501, {"/f/501"}},
      {"/f/505", 3, {}, Case::unacceptableStatusCode, 505, {"/f/505"}},
      {"/f/nolocation", 3, {}, Case::unacceptableStatusCode, 302, {"/f/nolocation"}},
      {"/f/204", 2, {}, Case::emptyBody, 0, {"/f/204"}},
      {"/f/empty", 2, {}, Case::emptyBody, 0, {"/f/empty"}},
      {"/f/moved", 2, "jpeg bytes", {}, 0, {"/f/moved", "/f/ok.jpg"}},
      {"/f/garbage", 2, {}, Case::invalidHTTPResponse, 0, {"/f/garbage"}},
  };
  for (const Row& row : rows) {
    server->clearRequests();
    Downloader downloader({5, row.tryCountLimit});
    Outcome outcome = fetch(downloader, url(row.path));
    EXPECT_FALSE(outcome.transportError) << row.path;
    EXPECT_EQ(outcome.body, row.body) << row.path;
    EXPECT_EQ(outcome.error, row.error) << row.path;
    EXPECT_EQ(outcome.statusCode, row.statusCode) << row.path;
    EXPECT_EQ(server->requests(), row.requests) << row.path;
  }
}

TEST_F(DownloaderTest, RefusesRedirectsAwayFromHttp) {
  server->writeFile("secret.txt", "local");
  server->setScript(R"({"/r/file": {"redirect": "file:///etc/hostname"},
                        "/r/loop": {"redirect": "/r/loop"}})");
  Downloader downloader({5, 2});
  EXPECT_TRUE(fetch(downloader, url("/r/file")).transportError);
  EXPECT_TRUE(fetch(downloader, url("/r/loop")).transportError);  // more than 10 redirects
  EXPECT_EQ(server->requests().size(), 1u + 11u);
}

TEST_F(DownloaderTest, StalledServerTimesOutAfterOneRequest) {
  server->setScript(R"({"/slow/stall": {"stall": 4, "body": "late"}})");
  Downloader downloader({1, 3});
  EXPECT_TRUE(fetch(downloader, url("/slow/stall")).transportError);
  EXPECT_EQ(server->requests(), std::vector<std::string>{"/slow/stall"});
}

TEST_F(DownloaderTest, SlowButLiveTransferIsNotCutOff) {
  // 6 pieces 0.4 s apart: longer than the 1 s time-out in total, never idle that long.
  server->setScript(R"({"/slow/trickle": {"body": "abcdefghijkl",
                        "trickle": {"chunk": 2, "interval": 0.4}}})");
  Downloader downloader({1, 1});
  EXPECT_EQ(fetch(downloader, url("/slow/trickle")).body, "abcdefghijkl");
}

TEST_F(DownloaderTest, NobodyListeningIsATransportError) {
  int port;
  {
    TestHttpServer gone;
    port = gone.port();
  }
  Downloader downloader({2, 2});
  EXPECT_TRUE(fetch(downloader, *Url::parse("http://127.0.0.1:" + std::to_string(port) + "/a.jpg"))
                  .transportError);
}

TEST_F(DownloaderTest, ReturnsLargeBodiesWhole) {
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  server->writeFile("big/img1.png", big);
  Downloader downloader({5, 2});
  EXPECT_EQ(fetch(downloader, url("/big/img1.png")).body, big);
}

}  // namespace
}  // namespace tovrin
