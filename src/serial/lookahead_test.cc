#include "serial/lookahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/test_http_server.h"
#include "serial/serial_test_support.h"

namespace tovrin {
namespace {

// A series whose numbers are spelled "a<num>.png" then "a<num>.jpg".
class Series : public CandidateSource {
 public:
  explicit Series(const TestHttpServer& server) : server_(server) {}

  std::vector<NewUrlElement> newUrlElementsGenerate(std::int64_t num) const override {
    return {{num, false, "png"}, {num, false, "jpg"}};
  }
  Url newUrl(const NewUrlElement& element) const override {
    return *Url::parse(server_.url(path(element)));
  }
  static std::string path(const NewUrlElement& element) {
    return "/w/a" + std::to_string(element.num) + "." + element.ext;
  }

 private:
  const TestHttpServer& server_;
};

std::string text(const DownloadedBody& body) { return {body.bytes.begin(), body.bytes.end()}; }

class LookaheadTest : public ::testing::Test {
 protected:
  // The downloader, allowing `inFlight` requests at once.
  Downloader& downloader(int inFlight) {
    test_.config.downloader.parallelRequests = inFlight;
    return test_.withDownloader();
  }
  std::vector<std::string> sortedRequests() const {
    std::vector<std::string> requests = server_.requests();
    std::sort(requests.begin(), requests.end());
    return requests;
  }

  TestHttpServer server_;
  TestSeries test_;
  Series series_{server_};
};

// The walk takes each number in its order and gets its own body; each page
// is asked for once, whatever the room ahead.
TEST_F(LookaheadTest, AnswersInTheWalksOrderAskingForEachPageOnce) {
  for (int n = 1; n <= 5; ++n)
    server_.writeFile("w/a" + std::to_string(n) + ".png", "page" + std::to_string(n));
  for (int inFlight : {1, 3, 8}) {
    SCOPED_TRACE(inFlight);
    server_.clearRequests();
    Lookahead lookahead(downloader(inFlight), test_.dir(), series_, 1, test_.stop);
    for (std::int64_t num = 5; num >= 1; --num) {
      const std::vector<NewUrlElement> candidates = series_.newUrlElementsGenerate(num);
      EXPECT_EQ(text(lookahead.take(num, candidates, 0)), "page" + std::to_string(num));
    }
    const std::vector<std::string> expected = {"/w/a1.png", "/w/a2.png", "/w/a3.png",
                                               "/w/a4.png", "/w/a5.png"};
    EXPECT_EQ(sortedRequests(), expected);
    // One at a time, the requests go out in the walk's order.
    if (inFlight == 1)
      EXPECT_EQ(server_.requests(), (std::vector<std::string>(expected.rbegin(), expected.rend())));
  }
}

// A number whose first spelling is missing has its next spelling sent
// ahead once the miss is known: the walk's next take is answered by it,
// not by a request of its own.
TEST_F(LookaheadTest, AMissRefillsWithTheNumbersNextSpelling) {
  server_.writeFile("w/a3.png", "three");
  server_.writeFile("w/a2.jpg", "two");
  server_.writeFile("w/a1.png", "one");
  Lookahead lookahead(downloader(4), test_.dir(), series_, 1, test_.stop);
  const auto candidates = [&](std::int64_t num) { return series_.newUrlElementsGenerate(num); };
  EXPECT_EQ(text(lookahead.take(3, candidates(3), 0)), "three");
  EXPECT_THROW(lookahead.take(2, candidates(2), 0), std::exception);
  EXPECT_EQ(text(lookahead.take(2, candidates(2), 1)), "two");
  EXPECT_EQ(text(lookahead.take(1, candidates(1), 0)), "one");
  EXPECT_EQ(sortedRequests(),
            (std::vector<std::string>{"/w/a1.png", "/w/a2.jpg", "/w/a2.png", "/w/a3.png"}));
  EXPECT_FALSE(lookahead.oneAtATime());
}

// A walk that stops leaves nothing in flight: the requests sent ahead are
// aborted, a stalled one too, and none is asked for again.
TEST_F(LookaheadTest, AStopAbortsTheRequestsAhead) {
  for (int n = 1; n <= 6; ++n) server_.writeFile("w/a" + std::to_string(n) + ".png", "page");
  server_.setScript(R"({"/w/a4.png": {"stall": 60}})");
  Downloader& transfers = downloader(3);
  {
    Lookahead lookahead(transfers, test_.dir(), series_, 1, test_.stop);
    EXPECT_EQ(text(lookahead.take(6, series_.newUrlElementsGenerate(6), 0)), "page");
  }
  EXPECT_FALSE(transfers.waitNext());
  const std::vector<std::string> requests = server_.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/w/a6.png"), 1);
  EXPECT_LE(requests.size(), 4u);
}

}  // namespace
}  // namespace tovrin
