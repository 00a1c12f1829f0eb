/*
 * Runs the walk against a local test server and compares what it reports to its series with a
 * fixed list. RecordingSeries supplies two spellings for each number and turns each call about a
 * number into a line of text, so the order of the calls is checked along with their content. Tests
 * that loop over 1 and 4 parallel requests expect the same result from both, since sending
 * requests ahead must not show in what the series is told.
 */
#include "serial/series_walk.h"

#include <gtest/gtest.h>

#include "net/test_http_server.h"
#include "serial/serial_test_support.h"

namespace tovrin {
namespace {

// A series whose numbers are spelled "a<num>.png" then "a<num>.jpg", and
// that records what the walk tells it.
class RecordingSeries : public SeriesWalk::Steps {
 public:
  explicit RecordingSeries(const TestHttpServer& server) : server_(server) {}

  std::vector<NewUrlElement> newUrlElementsGenerate(std::int64_t num) const override {
    return {{num, false, "png"}, {num, false, "jpg"}};
  }
  Url newUrl(const NewUrlElement& element) const override {
    return *Url::parse(server_.url("/w/a" + std::to_string(element.num) + "." + element.ext));
  }
  void numberStart(std::int64_t num) override { events.push_back("start " + std::to_string(num)); }
  void downloaded(const NewUrlElement& element, const Url&, DownloadedBody body) override {
    // The bodies served here are small enough to stay in memory, so bytes holds the whole text.
    events.push_back("found " + std::to_string(element.num) + "." + element.ext + " " +
                     std::string(body.bytes.begin(), body.bytes.end()));
  }
  void notHeld(const NewUrlElement& element, const Url&, const std::string&) override {
    events.push_back("not held " + std::to_string(element.num));
  }
  void notFound(const NewUrlElement& last, const std::string& reason) override {
    events.push_back("missing " + std::to_string(last.num) + "." + last.ext + " (" +
                     (reason.empty() ? "no reason" : "a reason") + ")");
    // The event says only whether a reason came; the text is kept here for the test that compares
    // it.
    reasons.push_back(reason);
  }

  std::vector<std::string> events;
  std::vector<std::string> reasons;  // of the numbers not found

 private:
  // Held by reference: the server has to outlive the series.
  const TestHttpServer& server_;
};

TEST(SeriesWalk, TriesEachNumbersSpellingsInOrderAndTellsTheSeriesWhatItFound) {
  TestHttpServer server;
  server.writeFile("w/a4.png", "four");
  server.writeFile("w/a3.jpg", "three");
  server.writeFile("w/a1.png", "one");
  // Number 2 has neither spelling, so the last one tried, 2.jpg, is the one reported.
  const std::vector<std::string> expected = {
      "start 4", "found 4.png four", "start 3", "found 3.jpg three",
      "start 2", "missing 2.jpg (a reason)", "start 1", "found 1.png one"};
  // With 1 the walk calls the downloader itself; with 4 it takes the bodies from a Lookahead.
  for (std::int64_t parallelRequests : {1, 4}) {
    TestSeries test;
    test.config.downloader.parallelRequests = parallelRequests;
    Downloader& downloader = test.withDownloader();
    RecordingSeries series(server);
    SeriesWalk walk(downloader, {test.dir(), 1}, test.stop);
    EXPECT_TRUE(walk.walk(4, series)) << parallelRequests;
    EXPECT_EQ(series.events, expected) << parallelRequests;
  }
}

// A spelling whose redirect is refused is what the number's record names,
// not the 404 of the spelling tried after it.
TEST(SeriesWalk, ARefusedRedirectIsTheReasonOfItsNumber) {
  TestHttpServer server;
  // 3.png is refused for its scheme and 3.jpg is a 404, so the earlier reason wins. 2.png is a 404
  // and 2.jpg redirects to itself until the limit. Number 1 has only 404s.
  server.setScript(R"({"/w/a3.png": {"redirect": "gopher://127.0.0.1/x"},
                       "/w/a2.jpg": {"redirect": "/w/a2.jpg"}})");
  const std::vector<std::string> expected = {"http(s)以外へのリダイレクト",
                                             "リダイレクトが多すぎる", "HTTP 404"};
  for (std::int64_t parallelRequests : {1, 4}) {
    TestSeries test;
    test.config.downloader.parallelRequests = parallelRequests;
    Downloader& downloader = test.withDownloader();
    RecordingSeries series(server);
    SeriesWalk walk(downloader, {test.dir(), 1}, test.stop);
    EXPECT_TRUE(walk.walk(3, series)) << parallelRequests;
    EXPECT_EQ(series.reasons, expected) << parallelRequests;
  }
}

TEST(SeriesWalk, ANumberBelowTheMinimumLeavesNothingToVisit) {
  TestHttpServer server;
  TestSeries test;
  Downloader& downloader = test.withDownloader();
  RecordingSeries series(server);
  // Starting at 2 with a minimum of 3, the loop never runs, and the walk still returns true
  // because no stop was asked for.
  EXPECT_TRUE(SeriesWalk(downloader, {test.dir(), 3}, test.stop).walk(2, series));
  EXPECT_TRUE(series.events.empty());
  EXPECT_TRUE(server.requests().empty());
}

// The walk is handed its stop: one requested while a number is walked ends
// it before the next number, and the process's own stop is not asked.
TEST(SeriesWalk, ItsStopEndsItBetweenNumbers) {
  class StoppingSeries : public RecordingSeries {
   public:
    StoppingSeries(const TestHttpServer& server, std::stop_source& stop)
        : RecordingSeries(server), stop_(stop) {}
    void downloaded(const NewUrlElement& element, const Url& url, DownloadedBody body) override {
      RecordingSeries::downloaded(element, url, std::move(body));
      // The stop comes from inside the walk's own call for 3. That number is finished, and the
      // check before 2 ends the walk, so "start 2" is not recorded.
      if (element.num == 3) stop_.request_stop();
    }

   private:
    std::stop_source& stop_;
  };
  TestHttpServer server;
  // Pages 2 and 1 exist, so only the stop can keep them out of the events.
  for (const char* name : {"w/a4.png", "w/a3.png", "w/a2.png", "w/a1.png"}) {
    server.writeFile(name, "page");
  }
  for (std::int64_t parallelRequests : {1, 4}) {
    TestSeries test;
    test.config.downloader.parallelRequests = parallelRequests;
    Downloader& downloader = test.withDownloader();
    std::stop_source stop;
    StoppingSeries series(server, stop);
    SeriesWalk walk(downloader, {test.dir(), 1}, RunStop(stop.get_token()));
    EXPECT_FALSE(walk.walk(4, series)) << parallelRequests;
    EXPECT_EQ(series.events, (std::vector<std::string>{"start 4", "found 4.png page", "start 3",
                                                       "found 3.png page"}))
        << parallelRequests;
  }
}

}  // namespace
}  // namespace tovrin
