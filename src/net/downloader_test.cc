/*
 * Runs the Downloader against a local HTTP server and checks both what the caller gets and what
 * the server saw: paths, headers and Cookie lines. A typical test scripts the server's answers by
 * path, builds a Downloader with the settings in question, fetches, and compares the Outcome with
 * a table row. The downloader's wall clock stands still, so cookie expiry and Retry-After dates do
 * not depend on the day, while waits, stalls and time-outs pass in real time. The server keeps its
 * list of requests until it is cleared, so tests either clear it or count from a known start.
 */
#include "net/downloader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <stop_token>
#include <thread>

#include "net/body_buffer.h"
#include "net/test_http_server.h"

namespace tovrin {
namespace {

using Case = AnswerError::Case;
using TransportCase = TransportError::Case;

// The stop of a test that never stops its downloader.
RunStop unstopped() { return RunStop(std::stop_token()); }

// A clock that stands still, on 2026-01-02.
std::chrono::system_clock::time_point stillTime() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1767323045));
}

// The values of the Cookie lines among one request's header lines.
std::vector<std::string> cookieLinesOf(
    const std::vector<std::pair<std::string, std::string>>& headerLines) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : headerLines) {
    // Both spellings count, so a second line sent under the lower-case name would show up and fail
    // the tests that expect exactly one.
    if (name == "Cookie" || name == "cookie") lines.push_back(value);
  }
  return lines;
}

class DownloaderTest : public TransferSuite {};

// Reads a spilled body through its descriptor, because the file has no name to open. pread starts
// at offset 0 wherever the writes left the file position, and a short read fails the test.
std::string fileText(const TempFile& file) {
  std::string text(static_cast<size_t>(file.size()), '\0');
  EXPECT_EQ(pread(file.fd(), text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  return text;
}

// The outcome of one download: the body, or the error's case, payload and
// local error.
struct Outcome {
  // When outcomeOf returns, exactly one of body, error, transportError and localError is set. An
  // empty body text therefore differs from no body.
  std::optional<std::string> body;
  bool spilled = false;
  std::string contentType;
  std::optional<Case> error;
  // Stays 0 unless an AnswerError was caught, which is why rows expecting a body or a transport
  // failure list 0.
  std::int64_t statusCode = 0;
  std::optional<TransportCase> transportError;
  std::optional<LocalError::Case> localError;
  int errnoValue = 0;
};

// Turns a result or an exception into a plain value, so that one table row can describe success
// and failure alike. An exception of another type passes through and fails the test.
Outcome outcomeOf(const std::function<DownloadedBody()>& call) {
  Outcome outcome;
  try {
    DownloadedBody body = call();
    outcome.spilled = body.file.has_value();
    outcome.body = body.file ? fileText(*body.file) : toString(body.bytes);
    // The size reported must equal the bytes really held, whether they are in memory or in a file.
    // Every successful download made through this helper is checked for it.
    EXPECT_EQ(body.size, static_cast<std::int64_t>(outcome.body->size()));
    outcome.contentType = body.contentType;
  } catch (const AnswerError& error) {
    outcome.error = error.kind;
    outcome.statusCode = error.statusCode;
  } catch (const TransportError& error) {
    outcome.transportError = error.kind;
  } catch (const LocalError& error) {
    outcome.localError = error.kind;
    outcome.errnoValue = error.errnoValue;
  }
  return outcome;
}

Outcome fetch(Downloader& downloader, const Url& url, const std::filesystem::path& spillDir) {
  return outcomeOf([&] { return downloader.download(url, spillDir); });
}

// The try limit counts requests, not repeats: /f/always504 with a limit of 3 is asked three times,
// /f/always500 with a limit of 1 once. Limits of 0 and -5 send nothing and report status 0. The
// 404, 501 and 505 rows have tries left and still expect a single request, as these statuses are
// not retried.
TEST_F(DownloaderTest, StatusSequencesAndRetries) {
  server->writeFile("f/ok.jpg", "jpeg bytes");
  // A list of statuses is used up one request at a time and its last entry repeats: [503, 200]
  // fails once and then succeeds, while [504] fails all three requests of its row.
  server->setScript(R"({
    "/f/503then200": {"statuses": [503, 200], "body": "second"},
    "/f/502then200": {"statuses": [502, 200], "body": "second"},
    "/f/always500": {"statuses": [500]},
    "/f/always504": {"statuses": [504]},
    "/f/always503": {"statuses": [503]},
    "/f/501": {"statuses": [501]},
    "/f/505": {"statuses": [505]},
    "/f/204": {"statuses": [204], "body": ""},
    "/f/empty": {"body": ""},
    "/f/moved": {"redirect": "/f/ok.jpg"},
    "/f/moved308": {"redirect": "/f/ok.jpg", "redirect_status": 308},
    "/f/nolocation": {"statuses": [302]},
    "/f/garbage": {"garbage": "this is not HTTP\n"}
  })");
  struct Row {
    std::string path;
    std::int64_t tryCountLimit;
    std::optional<std::string> body;
    std::optional<Case> error;
    std::int64_t statusCode;
    // The paths in the order the server received them, with repeats and redirect hops listed as
    // requests of their own.
    std::vector<std::string> requests;
  };
  const std::vector<Row> rows = {
      {"/f/ok.jpg?x=1", 2, "jpeg bytes", {}, 0, {"/f/ok.jpg?x=1"}},
      {"/f/503then200", 2, "second", {}, 0, {"/f/503then200", "/f/503then200"}},
      {"/f/502then200", 2, "second", {}, 0, {"/f/502then200", "/f/502then200"}},
      {"/f/always500", 1, {}, Case::tryCountLimitExceeded, 500, {"/f/always500"}},
      {"/f/always504",
       3,
       {},
       Case::tryCountLimitExceeded,
       504,
       {"/f/always504", "/f/always504", "/f/always504"}},
      {"/f/always503", 2, {}, Case::tryCountLimitExceeded, 503, {"/f/always503", "/f/always503"}},
      {"/f/ok.jpg", 0, {}, Case::tryCountLimitExceeded, 0, {}},
      {"/f/ok.jpg", -5, {}, Case::tryCountLimitExceeded, 0, {}},
      {"/f/missing.jpg", 3, {}, Case::unacceptableStatusCode, 404, {"/f/missing.jpg"}},
      {"/f/501", 3, {}, Case::unacceptableStatusCode, 501, {"/f/501"}},
      {"/f/505", 3, {}, Case::unacceptableStatusCode, 505, {"/f/505"}},
      {"/f/nolocation", 3, {}, Case::unacceptableStatusCode, 302, {"/f/nolocation"}},
      {"/f/204", 2, {}, Case::emptyBody, 0, {"/f/204"}},
      {"/f/empty", 2, {}, Case::emptyBody, 0, {"/f/empty"}},
      {"/f/moved", 2, "jpeg bytes", {}, 0, {"/f/moved", "/f/ok.jpg"}},
      {"/f/moved308", 2, "jpeg bytes", {}, 0, {"/f/moved308", "/f/ok.jpg"}},
      {"/f/garbage", 2, {}, Case::invalidHTTPResponse, 0, {"/f/garbage"}},
  };
  for (const Row& row : rows) {
    // Without this, a row would also see the requests of the rows before it.
    server->clearRequests();
    // The try limit is fixed when a Downloader is built, so each row needs its own.
    Downloader downloader({5, row.tryCountLimit}, unstopped(), stillTime);
    Outcome outcome = fetch(downloader, url(row.path), spillDir);
    EXPECT_FALSE(outcome.transportError) << row.path;
    EXPECT_EQ(outcome.body, row.body) << row.path;
    EXPECT_EQ(outcome.error, row.error) << row.path;
    EXPECT_EQ(outcome.statusCode, row.statusCode) << row.path;
    EXPECT_EQ(server->requests(), row.requests) << row.path;
  }
}

// Every failure names its own cause: the answer's, the transport's.
TEST_F(DownloaderTest, FailuresNameTheirCause) {
  server->setScript(R"({"/d/404.jpg": {"statuses": [404]},
                        "/d/503.jpg": {"statuses": [503]},
                        "/d/206.jpg": {"statuses": [206], "body": "part of a body"},
                        "/d/page.jpg": {"body": "<html>", "content_type": "text/html"},
                        "/d/empty.jpg": {"body": ""},
                        "/d/stall.jpg": {"stall": 3, "body": "late"}})");
  int closedPort;
  {
    // Destroyed at the end of this block, which leaves a port number that was valid a moment ago
    // and that nothing should be listening on.
    TestHttpServer gone;
    closedPort = gone.port();
  }
  struct Row {
    std::string url;
    std::optional<Case> error;
    std::int64_t statusCode;
    std::optional<TransportCase> transportError;
  };
  const std::vector<Row> rows = {
      {server->url("/d/404.jpg"), Case::unacceptableStatusCode, 404, {}},
      {server->url("/d/503.jpg"), Case::tryCountLimitExceeded, 503, {}},
      // No request asks for a range: a part is never taken for the whole.
      {server->url("/d/206.jpg"), Case::unacceptableStatusCode, 206, {}},
      {server->url("/d/page.jpg"), Case::htmlErrorPage, 0, {}},
      {server->url("/d/empty.jpg"), Case::emptyBody, 0, {}},
      {server->url("/d/stall.jpg"), {}, 0, TransportCase::timedOut},
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/a.jpg", {}, 0,
       TransportCase::cannotConnect},
  };
  // One second of time-out and a single try: the 3 s stall is cut off well before its answer, and
  // the 503 ends as tryCountLimitExceeded at once instead of leading to a wait and a second
  // request.
  Downloader downloader({1, 1}, unstopped(), stillTime);
  for (const Row& row : rows) {
    Outcome outcome = fetch(downloader, *Url::parse(row.url), spillDir);
    EXPECT_FALSE(outcome.body) << row.url;
    EXPECT_EQ(outcome.error, row.error) << row.url;
    EXPECT_EQ(outcome.statusCode, row.statusCode) << row.url;
    EXPECT_EQ(outcome.transportError, row.transportError) << row.url;
  }
}

TEST_F(DownloaderTest, RefusesRedirectsAwayFromHttp) {
  server->writeFile("secret.txt", "local");
  server->setScript(R"({"/r/file": {"redirect": "file:///etc/hostname"},
                        "/r/loop": {"redirect": "/r/loop"}})");
  Downloader downloader({5, 2}, unstopped(), stillTime);
  EXPECT_EQ(fetch(downloader, url("/r/file"), spillDir).transportError,
            TransportCase::redirectNotHttp);
  // More than 10 redirects.
  EXPECT_EQ(fetch(downloader, url("/r/loop"), spillDir).transportError,
            TransportCase::tooManyRedirects);
  // /r/file costs one request, as its target is refused before anything is sent to it. /r/loop is
  // asked once and followed 10 times, 11 requests, and the next redirect is refused. Redirect hops
  // do not use up tries, since the limit here is 2.
  EXPECT_EQ(server->requests().size(), 1u + 11u);
}

TEST_F(DownloaderTest, StalledServerTimesOutAfterOneRequest) {
  server->setScript(R"({"/slow/stall": {"stall": 4, "body": "late"}})");
  Downloader downloader({1, 3}, unstopped(), stillTime);
  EXPECT_EQ(fetch(downloader, url("/slow/stall"), spillDir).transportError,
            TransportCase::timedOut);
  // Three tries are allowed, yet one request is expected: a time-out ends the download and does
  // not use up the tries that are left.
  EXPECT_EQ(server->requests(), std::vector<std::string>{"/slow/stall"});
}

TEST_F(DownloaderTest, SlowTransfersAboveTheFloorFinishTricklesBelowItFail) {
  // 6 pieces of 8 KiB 0.4 s apart: longer than the 1 s time-out in total,
  // never idle that long, and faster than 1 KiB/s.
  std::string live(6 * 8192, 'x');
  server->setScript(R"({"/slow/live": {"body": ")" + live + R"(",
                                       "trickle": {"chunk": 8192, "interval": 0.4}},
                        "/slow/trickle": {"body": "abcdefghijklmnopqrstuvwxyz",
                                          "trickle": {"chunk": 1, "interval": 0.2}}})");
  // The time-out of 1 s is also the window of the low-speed check, whose floor is 1024 bytes a
  // second. The live body arrives at 8192 / 0.4 = 20480 bytes a second; the trickle of 26 bytes
  // would need about 5 s, so the check has time to end it first.
  Downloader downloader({1, 1}, unstopped(), stillTime);
  EXPECT_EQ(fetch(downloader, url("/slow/live"), spillDir).body, live);
  // 5 bytes a second: never idle for a second, yet far below the floor.
  EXPECT_EQ(fetch(downloader, url("/slow/trickle"), spillDir).transportError,
            TransportCase::timedOut);
}

TEST_F(DownloaderTest, NobodyListeningIsATransportError) {
  int port;
  {
    TestHttpServer gone;
    port = gone.port();
  }
  Downloader downloader({2, 2}, unstopped(), stillTime);
  Url closed = *Url::parse("http://127.0.0.1:" + std::to_string(port) + "/a.jpg");
  EXPECT_EQ(fetch(downloader, closed, spillDir).transportError, TransportCase::cannotConnect);
}

// Small bodies stay in memory; larger ones go to an unnamed file in the spill
// folder; a body announced past the hard limit fails at once.
TEST_F(DownloaderTest, LargeBodiesAreSpilledIntoTheGivenFolder) {
  // Byte i is i * 7919 mod 251, so the bytes run 0, 138, 25 and so on and repeat every 251 bytes.
  // That period does not divide a power-of-two block size, so a block that was lost, doubled or
  // swapped on the way to the file changes the content.
  auto pattern = [](size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
    return bytes;
  };
  const size_t limit = static_cast<size_t>(BodyBuffer::kInMemoryLimit);
  struct Row {
    size_t size;
    bool spilled;
  };
  Downloader downloader({5, 2}, unstopped(), stillTime);
  // The two middle rows pin the boundary: a body of exactly kInMemoryLimit bytes stays in memory,
  // and one byte more sends it to a file.
  for (const Row& row :
       std::vector<Row>{{3 << 20, false}, {limit, false}, {limit + 1, true}, {20 << 20, true}}) {
    std::string big = pattern(row.size);
    server->writeFile("big/img1.png", big);
    Outcome outcome = fetch(downloader, url("/big/img1.png"), spillDir);
    EXPECT_EQ(outcome.spilled, row.spilled) << row.size;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies, megabytes of them, on
    // a failure.
    EXPECT_TRUE(outcome.body == big) << row.size;
    // Nothing is left behind under a name.
    EXPECT_TRUE(std::filesystem::is_empty(spillDir));
  }
  // A body that cannot be spilled fails here, not at the server.
  Outcome unspilled = fetch(downloader, url("/big/img1.png"), spillDir / "missing");
  // The server still holds the 20 MiB file of the last row, so this body has to be spilled, and
  // the folder it should go to does not exist.
  EXPECT_EQ(unspilled.localError, LocalError::Case::spillFailed);
  EXPECT_EQ(unspilled.errnoValue, ENOENT);
  EXPECT_FALSE(unspilled.error);
  // The announced length is 2^32 + 1 bytes while the body has 5, so the failure can come from the
  // announcement alone. The number also does not fit into 32 bits.
  server->setScript(R"({"/big/huge.png": {"body": "short", "length": 4294967297}})");
  EXPECT_EQ(fetch(downloader, url("/big/huge.png"), spillDir).error, Case::bodyTooLarge);
}

// However many bodies are in flight or held, those in memory stay within the
// budget; the rest go to their files, and room given back is used again.
TEST_F(DownloaderTest, BodiesInMemoryStayWithinTheBudget) {
  // One body of 7 MiB may stay in memory, as the last fetch of this test shows, but twelve held
  // together take 84 MiB, which is more than the budget has room for.
  const std::string body(7 << 20, 'b');
  const int count = 12;
  for (int n = 0; n < count; ++n) server->writeFile("mem/" + std::to_string(n) + ".png", body);
  // parallelRequests is set to count, so that all twelve may be in flight together and compete for
  // the budget.
  Downloader downloader({5, 1, "origin", "", {}, count}, unstopped(), stillTime);
  for (int n = 0; n < count; ++n) {
    downloader.submit(url("/mem/" + std::to_string(n) + ".png"), spillDir);
  }
  std::vector<DownloadedBody> held;
  while (std::optional<Downloader::Completion> completion = downloader.waitNext()) {
    ASSERT_TRUE(completion->body);
    // The body takes its memory lease along when it is moved, so its share of the budget stays
    // taken for as long as it sits in held.
    held.push_back(std::move(*completion->body));
  }
  ASSERT_EQ(held.size(), static_cast<size_t>(count));
  std::int64_t inMemory = 0;
  for (const DownloadedBody& b : held) {
    EXPECT_EQ(b.size, static_cast<std::int64_t>(body.size()));
    // Capacity is counted rather than size, because that is what the buffer really occupies.
    if (!b.file) inMemory += static_cast<std::int64_t>(b.bytes.capacity());
  }
  // Without this check, a downloader that spilled every body would pass the upper bound below.
  EXPECT_GT(inMemory, 0);
  EXPECT_LE(inMemory, kBodyMemoryBudget);
  // With the earlier bodies still held, too little room is left for even one more, so it goes to a
  // file. Clearing held gives the leases back, and the same path then stays in memory.
  EXPECT_EQ(fetch(downloader, url("/mem/0.png"), spillDir).spilled, true);
  held.clear();
  EXPECT_EQ(fetch(downloader, url("/mem/0.png"), spillDir).spilled, false);
}

// No compression is asked for; a body compressed anyway is unpacked.
TEST_F(DownloaderTest, CompressedBodiesAreUnpackedWithoutAskingForThem) {
  server->setScript(R"({"/z/img.png": {"body": "picture bytes picture bytes", "gzip": true}})");
  Downloader downloader({5, 1}, unstopped(), stillTime);
  EXPECT_EQ(fetch(downloader, url("/z/img.png"), spillDir).body, "picture bytes picture bytes");
  ASSERT_EQ(server->requestHeaders().size(), 1u);
  EXPECT_FALSE(server->requestHeaders()[0].contains("Accept-Encoding"));
}

// A body counts as an HTML page by its content type or by how it begins, past blanks and a byte
// order mark and in either letter case. A tag further in does not count, as /h/image.jpg shows,
// and an image type does not excuse a page, as /h/bom.gif shows. The last two rows have no image
// extension in their path, so HTML is accepted there.
TEST_F(DownloaderTest, HtmlPagesWhereAnImageWasAskedForFail) {
  server->setScript(R"({
    "/h/typed.jpg": {"body": "Not found", "content_type": "text/html; charset=utf-8"},
    "/h/xhtml.PNG": {"body": "x", "content_type": "application/xhtml+xml"},
    "/h/doctype.webp": {"body": "\n  <!DOCTYPE HTML><p>gone", "content_type": null},
    "/h/bom.gif": {"body": "\ufeff<html><body>gone", "content_type": "image/gif"},
    "/h/bomspace.jpeg": {"body": " \ufeff <Head>", "content_type": null},
    "/h/xml.jpg": {"body": "<?xml version=\"1.0\"?><error/>", "content_type": null},
    "/h/body.jpg": {"body": "<BODY>", "content_type": null},
    "/h/image.jpg": {"body": "\u00ff\u00d8 <html>", "content_type": "image/jpeg"},
    "/h/page.html": {"body": "<html>", "content_type": "text/html"},
    "/h/noext": {"body": "<html>", "content_type": "text/html"}
  })");
  struct Row {
    std::string path;
    bool html;
  };
  const std::vector<Row> rows = {
      {"/h/typed.jpg", true}, {"/h/xhtml.PNG", true},     {"/h/doctype.webp", true},
      {"/h/bom.gif", true},   {"/h/bomspace.jpeg", true}, {"/h/xml.jpg", true},
      {"/h/body.jpg", true},  {"/h/image.jpg", false},    {"/h/page.html", false},
      {"/h/noext", false},
  };
  Downloader downloader({5, 2}, unstopped(), stillTime);
  for (const Row& row : rows) {
    Outcome outcome = fetch(downloader, url(row.path), spillDir);
    // This comparison is also false for some other error, so the next line is needed to make sure
    // that a row without HTML really gave a body.
    EXPECT_EQ(outcome.error == Case::htmlErrorPage, row.html) << row.path;
    EXPECT_EQ(outcome.body.has_value(), !row.html) << row.path;
  }
}

TEST_F(DownloaderTest, RequestHeadersFollowTheConfiguration) {
  server->writeFile("p/1.jpg", "one");
  TestHttpServer other;
  other.writeFile("x/1.jpg", "elsewhere");
  // The target contains the other server's port, known only at run time, so the script is pieced
  // together around it.
  server->setScript(R"({"/p/away.jpg": {"redirect": ")" + other.url("/x/1.jpg") + R"("},
                        "/p/here.jpg": {"redirect": "/p/1.jpg"}})");
  // Ends in a slash, as the expected Referer does. The site key used below is the same text
  // without that slash.
  const std::string origin = server->url("/");
  const std::string otherOrigin = other.url("/");
  using Headers = std::map<std::string, std::string>;
  struct Row {
    std::string referer;
    std::string userAgent;
    std::string path;
    Headers ownHost;    // expected on requests to the server
    Headers otherHost;  // expected on requests to `other`
    std::vector<std::string> absent;
  };
  // libcurl drops a header given as "Name:" with nothing behind it, so X-Empty checks that a
  // configured empty value still goes out.
  const Headers cookie = {{"Cookie", "session=s3cret"}, {"X-Empty", ""}};
  const std::vector<Row> rows = {
      {"origin", "tovrin/9", "/p/1.jpg", {{"Referer", origin}, {"User-Agent", "tovrin/9"}}, {}, {}},
      {"none", "tovrin/9", "/p/1.jpg", {}, {}, {"Referer"}},
      {"https://example.com/gallery?page=2",
       "",
       "/p/1.jpg",
       {{"Referer", "https://example.com/gallery?page=2"}},
       {},
       {"User-Agent"}},
      {"origin", "ua", "/p/here.jpg", {{"Referer", origin}, {"Cookie", "session=s3cret"}}, {}, {}},
      {"origin",
       "ua",
       "/p/away.jpg",
       {{"Cookie", "session=s3cret"}, {"X-Empty", ""}},
       {{"Referer", otherOrigin}, {"User-Agent", "ua"}},
       {}},
  };
  for (const Row& row : rows) {
    server->clearRequests();
    other.clearRequests();
    // Keyed by the server's own site: `other`, on another port, is another site.
    HeadersBySite bySite = {{origin.substr(0, origin.size() - 1), cookie},
                            {"https://127.0.0.1", {{"X-Https-Only", "1"}}}};
    DownloadSettings config{5, 1, row.referer, row.userAgent, bySite};
    Downloader downloader(config, unstopped(), stillTime);
    Outcome outcome = fetch(downloader, url(row.path), spillDir);
    EXPECT_TRUE(outcome.body) << row.path;
    for (const Headers& sent : server->requestHeaders()) {
      for (const auto& [name, value] : row.ownHost) EXPECT_EQ(sent.at(name), value) << row.path;
      for (const auto& [name, value] : cookie) EXPECT_EQ(sent.at(name), value) << row.path;
      for (const std::string& name : row.absent) EXPECT_FALSE(sent.contains(name)) << row.path;
      // Its key names the same address under https, so the scheme must keep it off these http
      // requests.
      EXPECT_FALSE(sent.contains("X-Https-Only")) << row.path;
    }
    for (const Headers& sent : other.requestHeaders()) {
      // With the referer setting "origin", each request names the origin of its own address. The
      // value therefore changes on the hop to the other server and does not tell it where the
      // redirect came from.
      for (const auto& [name, value] : row.otherHost) EXPECT_EQ(sent.at(name), value) << row.path;
      // The headers of one site never go to another.
      for (const auto& [name, value] : cookie) EXPECT_FALSE(sent.contains(name)) << row.path;
    }
    // Keeps the loop above from passing on an empty list: the redirect must have reached the other
    // server once, and the remaining rows must not have reached it at all.
    EXPECT_EQ(other.requestHeaders().size(), row.path == "/p/away.jpg" ? 1u : 0u);
  }
}

TEST_F(DownloaderTest, RateLimitedAnswersAreRetriedAfterTheAskedWait) {
  server->setScript(R"({
    "/rl/seconds.jpg": {"statuses": [429, 200], "body": "a", "headers": {"Retry-After": "1"}},
    "/rl/date.jpg": {"statuses": [503, 200], "body": "b",
                     "headers": {"Retry-After": "Wed, 21 Oct 2015 07:28:00 GMT"}},
    "/rl/bare.jpg": {"statuses": [429, 200], "body": "c"},
    "/rl/long.jpg": {"statuses": [429, 200], "body": "d", "headers": {"Retry-After": "121"}},
    "/rl/last.jpg": {"statuses": [429], "headers": {"Retry-After": "1"}}
  })");
  struct Row {
    std::string path;
    std::int64_t tryCountLimit;
    std::optional<std::string> body;
    std::optional<Case> error;
    size_t requests;
    std::vector<double> waits;  // what onWait was told
  };
  // Without a Retry-After header the first wait is 1 s. A wait of 121 s is refused at once
  // although four tries are left, and nothing is waited when the limit of 1 is already used up,
  // even though the server asked for just a second.
  const std::vector<Row> rows = {
      {"/rl/seconds.jpg", 2, "a", {}, 2, {1, 0}},
      {"/rl/date.jpg", 2, "b", {}, 2, {}},  // a date in the past: no wait
      {"/rl/bare.jpg", 2, "c", {}, 2, {1, 0}},
      {"/rl/long.jpg", 5, {}, Case::retryAfterTooLong, 1, {}},
      {"/rl/last.jpg", 1, {}, Case::tryCountLimitExceeded, 1, {}},
  };
  for (const Row& row : rows) {
    server->clearRequests();
    // A time-out no longer than the wait: waiting is not idling.
    Downloader downloader({1, row.tryCountLimit}, unstopped(), stillTime);
    std::vector<double> waits;
    // Each call is recorded, the closing one included, so {1, 0} stands for a single wait that
    // began and ended. An empty list means the callback was not called.
    downloader.onWait = [&](double seconds) { waits.push_back(seconds); };
    Outcome outcome = fetch(downloader, url(row.path), spillDir);
    EXPECT_EQ(outcome.body, row.body) << row.path;
    EXPECT_EQ(outcome.error, row.error) << row.path;
    EXPECT_EQ(server->requests().size(), row.requests) << row.path;
    EXPECT_EQ(waits, row.waits) << row.path;
  }
}

// After a 429, later requests to the host keep the interval that worked,
// halved after each answer that gets through and dropped after a few.
TEST_F(DownloaderTest, HostThatRateLimitedIsPacedWhileItRecovers) {
  for (const char* name : {"2", "3", "4", "5"}) {
    server->writeFile(std::string("pace/") + name + ".jpg", name);
  }
  // Only the first path is limited; the other four are plain files, so any delay they show comes
  // from the downloader.
  server->setScript(
      R"({"/pace/1.jpg": {"statuses": [429, 200], "body": "one", "headers": {"Retry-After": "1"}}})");
  Downloader downloader({5, 2}, unstopped(), stillTime);
  using std::chrono::steady_clock;
  std::vector<steady_clock::time_point> ends;
  for (const char* path : {"/pace/1.jpg", "/pace/2.jpg", "/pace/3.jpg", "/pace/4.jpg", "/pace/5.jpg"}) {
    EXPECT_TRUE(fetch(downloader, url(path), spillDir).body) << path;
    // Taken from the steady clock, since pacing runs in real time while the downloader's wall
    // clock stands still.
    ends.push_back(steady_clock::now());
  }
  // The 1 s wait is halved to 500 ms once /pace/1.jpg gets through, and to 250 ms after
  // /pace/2.jpg. Both lower limits leave 50 ms of slack.
  EXPECT_GE(ends[1] - ends[0], std::chrono::milliseconds(450));
  EXPECT_GE(ends[2] - ends[1], std::chrono::milliseconds(200));
  // Three answers through in a row: no interval is kept any more.
  EXPECT_LT(ends[4] - ends[3], std::chrono::milliseconds(400));
}

TEST_F(DownloaderTest, ParallelRequestsEachEndOnce) {
  server->writeFile("par/ok1.jpg", "one");
  server->writeFile("par/ok2.jpg", "two");
  server->setScript(R"({
    "/par/retry.jpg": {"statuses": [502, 200], "body": "retried"},
    "/par/busy.jpg": {"statuses": [503]},
    "/par/limited.jpg": {"statuses": [429], "headers": {"Retry-After": "30"}},
    "/par/slow.jpg": {"stall": 0.5, "body": "slow"},
    "/par/page.jpg": {"body": "<html>", "content_type": "text/html"}
  })");
  struct Expected {
    std::optional<std::string> body;
    std::optional<Case> error;
    // True for the 429 and 503 rows, which expect neither a body nor an error: the parallel path
    // hands such an answer back instead of waiting, so the 30 s asked for by /par/limited.jpg are
    // not spent here.
    bool rateLimited = false;
  };
  const std::map<std::string, Expected> expected = {
      {"/par/ok1.jpg", {"one", {}}},
      {"/par/ok2.jpg", {"two", {}}},
      {"/par/retry.jpg", {"retried", {}}},
      {"/par/slow.jpg", {"slow", {}}},
      {"/par/missing.jpg", {{}, Case::unacceptableStatusCode}},
      {"/par/page.jpg", {{}, Case::htmlErrorPage}},
      {"/par/busy.jpg", {{}, {}, true}},
      {"/par/limited.jpg", {{}, {}, true}},
  };
  // Eight requests are submitted with four allowed in flight to the host, so some have to wait for
  // a place. The limit of two tries lets the 502 be repeated before its request ends.
  Downloader downloader({5, 2, "origin", "", {}, 4}, unstopped(), stillTime);
  EXPECT_EQ(downloader.maxInFlight(), 4);  // the settings' parallelRequests
  // Requests may end in another order than they were submitted, so the ticket is what links a
  // completion to its path.
  std::map<Downloader::Ticket, std::string> paths;
  for (const auto& [path, _] : expected) paths[downloader.submit(url(path), spillDir)] = path;
  // A serial download meanwhile takes only its own result.
  EXPECT_EQ(fetch(downloader, url("/par/ok1.jpg"), spillDir).body, "one");
  std::set<std::string> ended;
  while (std::optional<Downloader::Completion> completion = downloader.waitNext()) {
    const std::string& path = paths.at(completion->ticket);
    // The insertion fails for a path that is already there, which catches a request that ended
    // twice. The size check after the loop catches one that did not end at all.
    EXPECT_TRUE(ended.insert(path).second) << path;
    const Expected& want = expected.at(path);
    Outcome outcome = outcomeOf([&] {
      if (completion->error) std::rethrow_exception(completion->error);
      if (completion->body) return std::move(*completion->body);
      return DownloadedBody{};
    });
    EXPECT_EQ(completion->rateLimited, want.rateLimited) << path;
    // A completion with neither body nor error makes the lambda return an empty DownloadedBody.
    // The outcome then holds "" rather than nothing, so the bodies of rate-limited rows are not
    // compared.
    if (!want.rateLimited) EXPECT_EQ(outcome.body, want.body) << path;
    EXPECT_EQ(outcome.error, want.error) << path;
  }
  EXPECT_EQ(ended.size(), expected.size());
}

TEST_F(DownloaderTest, CookiesFileCookiesGoWhereTheySayOnEveryTransfer) {
  for (const char* name : {"k/1.jpg", "k/2.jpg", "k/3.jpg", "elsewhere/1.jpg"})
    server->writeFile(name, "image");
  server->setScript(R"({"/k/set.jpg": {"body": "set", "headers": {"Set-Cookie": "run=1; Path=/k"}}})");
  std::filesystem::path cookiesFile = spillDir / "cookies.txt";
  // The tab-separated fields are domain, subdomain flag, path, secure flag, expiry, name and
  // value. An expiry of 0 marks a session cookie, so no clock can make it expire. The last line
  // has no such fields and must be skipped without spoiling the good one.
  const std::string fileText =
      "# Netscape HTTP Cookie File\n"
      "127.0.0.1\tFALSE\t/k\tFALSE\t0\tsession\tc00k1e\n"
      "not a cookie line\n";
  std::ofstream(cookiesFile) << fileText;
  Downloader downloader({5, 1, "origin", "", {}, 3}, unstopped(), stillTime);
  downloader.loadCookiesFile(cookiesFile);

  // The cookies must be loaded by now, and all three transfers are expected to draw on the same
  // store.
  for (const char* path : {"/k/1.jpg", "/k/2.jpg", "/k/3.jpg"}) downloader.submit(url(path), spillDir);
  while (std::optional<Downloader::Completion> completion = downloader.waitNext()) {
    EXPECT_TRUE(completion->body);
  }
  // The loop above has collected all three parallel requests, so the serial ones from here on take
  // the places 3, 4 and 5 in the server's list. The checks below rely on that order.
  EXPECT_TRUE(fetch(downloader, url("/elsewhere/1.jpg"), spillDir).body);
  EXPECT_TRUE(fetch(downloader, url("/k/set.jpg"), spillDir).body);
  EXPECT_TRUE(fetch(downloader, url("/k/1.jpg"), spillDir).body);

  std::vector<std::string> cookies;
  for (const auto& sent : server->requestHeaders()) {
    // The dash marks a request without a Cookie header, so that it keeps its place in the list.
    cookies.push_back(sent.contains("Cookie") ? sent.at("Cookie") : "-");
  }
  // Three parallel requests, one outside the cookie's path, then the
  // cookie the server set is kept for the rest of the run.
  ASSERT_EQ(cookies.size(), 6u);
  // The fifth request is the one for /k/set.jpg. It goes out before its answer sets run=1, so it
  // carries the file's cookie alone.
  EXPECT_EQ(std::vector<std::string>(cookies.begin(), cookies.begin() + 5),
            (std::vector<std::string>{"session=c00k1e", "session=c00k1e", "session=c00k1e", "-",
                                      "session=c00k1e"}));
  // Both cookies have the path /k, so path length does not order them, and either order is
  // accepted.
  EXPECT_TRUE(cookies[5] == "run=1; session=c00k1e" || cookies[5] == "session=c00k1e; run=1")
      << cookies[5];
  std::ifstream in(cookiesFile);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), fileText);  // never written
}

// A Cookie configured for the site and the cookies file's cookies share one
// Cookie line; where both name a cookie, the configured value is the one sent.
TEST_F(DownloaderTest, AConfiguredCookieJoinsTheFilesOnOneLine) {
  server->writeFile("m/1.jpg", "image");
  const std::string site = server->url("/").substr(0, server->url("/").size() - 1);
  std::filesystem::path cookiesFile = spillDir / "cookies.txt";
  std::ofstream(cookiesFile) << "# Netscape HTTP Cookie File\n"
                                "127.0.0.1\tFALSE\t/\tFALSE\t0\tjar\tj1\n"
                                "127.0.0.1\tFALSE\t/\tFALSE\t0\tsame\tfromfile\n";
  struct Row {
    HeadersBySite headers;
    std::string line;  // the one Cookie line expected
  };
  // The third row writes the header name in lower case and still has to merge: its value for same
  // replaces the file's, while jar, which it does not name, stays.
  const std::vector<Row> rows = {
      {{}, "jar=j1; same=fromfile"},
      {{{site, {{"Cookie", "conf=c1"}}}}, "jar=j1; same=fromfile; conf=c1"},
      {{{site, {{"cookie", "same=configured; conf=c1"}}}}, "jar=j1; same=configured; conf=c1"},
      // Another site's cookie takes nothing from this one.
      {{{"http://127.0.0.2", {{"Cookie", "same=other"}}}}, "jar=j1; same=fromfile"},
  };
  for (const Row& row : rows) {
    server->clearRequests();
    Downloader downloader({5, 1, "origin", "", row.headers}, unstopped(), stillTime);
    downloader.loadCookiesFile(cookiesFile);
    EXPECT_TRUE(fetch(downloader, url("/m/1.jpg"), spillDir).body);
    const auto sent = server->requestHeaderLines();
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<std::string> cookieLines = cookieLinesOf(sent[0]);
    // Two Cookie lines, one from the store and one from the configuration, would fail here even if
    // together they held the right cookies.
    ASSERT_EQ(cookieLines.size(), 1u) << row.line << " " << ::testing::PrintToString(sent[0]);
    // libcurl orders the file's cookies its own way; the configured ones follow.
    std::vector<std::string> got, want;
    for (auto [text, out] : {std::pair{cookieLines[0], &got}, std::pair{row.line, &want}}) {
      for (std::size_t start = 0; start <= text.size();) {
        // For the last cookie find returns npos, so end becomes the length of the text and start
        // moves past it, which ends the loop. "a=1; b=2" is cut at 0 to 3 and 5 to 8, and then
        // start is 10.
        const std::size_t end = std::min(text.find("; ", start), text.size());
        out->push_back(text.substr(start, end - start));
        start = end + 2;
      }
      std::sort(out->begin(), out->end());
    }
    EXPECT_EQ(got, want) << cookieLines[0];
  }
}

// A browser's cookies join the file's and the configured one on one line,
// the configured value winning; reading them again replaces the earlier
// ones, and a cookie gone from the browser is no longer sent.
TEST_F(DownloaderTest, BrowserCookiesJoinTheOthersAndAReadReplacesTheLast) {
  server->writeFile("b/1.jpg", "image");
  const std::string site = server->url("/").substr(0, server->url("/").size() - 1);
  std::filesystem::path cookiesFile = spillDir / "cookies.txt";
  std::ofstream(cookiesFile) << "127.0.0.1\tFALSE\t/\tFALSE\t0\tjar\tj1\n";
  Downloader downloader({5, 1, "origin", "", {{site, {{"Cookie", "same=configured"}}}}}, unstopped(), stillTime);
  downloader.loadCookiesFile(cookiesFile);
  // The cookies differ in name, value and, for one of them, domain; the rest is fixed, so those
  // three decide what is sent.
  auto browser = [](std::string name, std::string value, std::string domain = "127.0.0.1") {
    return StoredCookie{domain, true, "/", false, true, 0, std::move(name), std::move(value)};
  };
  // Makes one request and returns the cookies it carried, sorted because their order is not tested
  // here. The server's list is cleared first, so at(0) is the request just made and throws if none
  // arrived.
  auto sentLine = [&] {
    server->clearRequests();
    EXPECT_TRUE(fetch(downloader, url("/b/1.jpg"), spillDir).body);
    std::vector<std::string> cookies;
    const auto sent = server->requestHeaderLines();
    for (const auto& [name, value] : sent.at(0)) {
      if (name != "Cookie") continue;
      for (std::size_t start = 0; start <= value.size();) {
        const std::size_t end = std::min(value.find("; ", start), value.size());
        cookies.push_back(value.substr(start, end - start));
        start = end + 2;
      }
    }
    std::sort(cookies.begin(), cookies.end());
    return cookies;
  };
  downloader.useBrowserCookies({browser("login", "l1"), browser("same", "frombrowser"),
                                browser("gone", "g1"), browser("away", "a1", "127.0.0.2"),
                                browser("bad", "line\nbreak")});
  // The cookie away belongs to another host and the value of bad contains a line break, so neither
  // is sent. The browser's value for same gives way to the configured one.
  EXPECT_EQ(sentLine(), (std::vector<std::string>{"gone=g1", "jar=j1", "login=l1",
                                                  "same=configured"}));
  downloader.useBrowserCookies({browser("login", "l2")});
  // The second read replaces the whole first one: login has its new value and gone is no longer
  // sent, although nothing removed it by name. The file's jar is untouched.
  EXPECT_EQ(sentLine(), (std::vector<std::string>{"jar=j1", "login=l2", "same=configured"}));
  // An empty read is still a read: it takes the last browser cookie away and leaves the file's and
  // the configured one.
  downloader.useBrowserCookies({});
  EXPECT_EQ(sentLine(), (std::vector<std::string>{"jar=j1", "same=configured"}));
}

// More cookies than libcurl puts on a line (150, or 8190 bytes) all go out
// on one line, longer paths first and the configured one last, and a
// cookie the answer sets on the way is kept in the store.
TEST_F(DownloaderTest, EveryMatchingCookieGoesOutOnOneLineBeyondLibcurlsCaps) {
  server->writeFile("many/deep/1.jpg", "image");
  server->setScript(R"({"/many/deep/start.jpg": {"redirect": "/many/deep/1.jpg",
                        "headers": {"Set-Cookie": "late=l1; Path=/"}}})");
  const std::string site = server->url("/").substr(0, server->url("/").size() - 1);
  struct Row {
    std::size_t count;
    std::size_t valueBytes;
  };
  // The first row passes the cap of 150 cookies. The second stays below it, but its values alone
  // are 110 * 80 = 8800 bytes, past 8190. The third is within both caps, so it covers the line
  // that libcurl builds itself.
  for (const Row& row : {Row{170, 8}, Row{110, 80}, Row{20, 8}}) {
    SCOPED_TRACE(std::to_string(row.count) + " cookies of " + std::to_string(row.valueBytes));
    server->clearRequests();
    Downloader downloader({5, 1, "origin", "", {{site, {{"Cookie", "conf=c1"}}}}}, unstopped(), stillTime);
    std::vector<StoredCookie> cookies;
    for (std::size_t i = 0; i < row.count; ++i) {
      cookies.push_back({"127.0.0.1", true, "/", false, false, 0, "f" + std::to_string(i),
                         std::string(row.valueBytes, 'v')});
    }
    // Added after all the cookies with the path "/", so its place at the front of the line cannot
    // come from the order of insertion.
    cookies.push_back({"127.0.0.1", true, "/many/deep", false, true, 0, "asess", "s1"});
    // Its path does not cover the requested one, so it must stay out even when the whole store is
    // gone through for the line.
    cookies.push_back({"127.0.0.1", true, "/other", false, true, 0, "elsewhere", "e1"});
    downloader.useBrowserCookies(cookies);
    EXPECT_TRUE(fetch(downloader, url("/many/deep/start.jpg"), spillDir).body);
    const auto sent = server->requestHeaderLines();
    ASSERT_EQ(sent.size(), 2u);
    for (std::size_t hop = 0; hop < sent.size(); ++hop) {
      const std::vector<std::string> lines = cookieLinesOf(sent[hop]);
      ASSERT_EQ(lines.size(), 1u);
      std::vector<std::string> pairs;
      for (std::size_t start = 0; start <= lines[0].size();) {
        const std::size_t end = std::min(lines[0].find("; ", start), lines[0].size());
        pairs.push_back(lines[0].substr(start, end - start));
        start = end + 2;
      }
      // The first request goes out before the redirect's answer sets late, so that cookie is
      // expected from the second request on.
      const std::size_t late = hop == 0 ? 0 : 1;
      // The row's own cookies, then asess and the configured conf, then late on the second hop:
      // 170 + 2 + 1 = 173 in the first row.
      EXPECT_EQ(pairs.size(), row.count + 2 + late);
      EXPECT_EQ(std::count(pairs.begin(), pairs.end(), "late=l1"), static_cast<long>(late));
      EXPECT_EQ(std::count(pairs.begin(), pairs.end(), "elsewhere=e1"), 0);
      // The order is checked only where the line goes beyond libcurl's caps and is built from the
      // store. On a line from libcurl it is enough that the cookie is there once.
      if (row.count > 150 || row.count * row.valueBytes > 8190) {
        EXPECT_EQ(pairs.front(), "asess=s1");
        EXPECT_EQ(pairs.back(), "conf=c1");
      } else {
        EXPECT_EQ(std::count(pairs.begin(), pairs.end(), "asess=s1"), 1);
      }
    }
  }
}

// Cookies servers set count too: 160 set on the way, 40 an answer (libcurl
// keeps at most 50 of one answer), all come back.
TEST_F(DownloaderTest, CookiesAServerSetsBeyondLibcurlsCapsAllComeBack) {
  server->writeFile("srv/1.jpg", "image");
  nlohmann::json script = nlohmann::json::object();
  // Four answers set 40 cookies each, 160 together. Their names run from s0_0 to s3_39 without a
  // repeat, so none replaces another, and each answer stays below the 50 that libcurl accepts.
  for (int hop = 0; hop < 4; ++hop) {
    nlohmann::json setCookies = nlohmann::json::array();
    for (int i = 0; i < 40; ++i) {
      setCookies.push_back("s" + std::to_string(hop) + "_" + std::to_string(i) + "=v; Path=/");
    }
    // Hops 0 to 2 lead to the next hop and hop 3 to the image, so a single fetch collects all the
    // cookies.
    script["/srv/" + std::to_string(hop)] = {
        {"redirect", hop < 3 ? "/srv/" + std::to_string(hop + 1) : "/srv/1.jpg"},
        {"headers", {{"Set-Cookie", setCookies}}}};
  }
  server->setScript(script.dump());
  std::filesystem::path cookiesFile = spillDir / "cookies.txt";
  std::ofstream(cookiesFile) << "127.0.0.1\tFALSE\t/\tFALSE\t0\tjar\tj1\n";
  Downloader downloader({5, 1, "origin", "", {}}, unstopped(), stillTime);
  // Loading a file turns the cookie engine on, and its jar cookie joins the 160 set by the server.
  downloader.loadCookiesFile(cookiesFile);
  EXPECT_TRUE(fetch(downloader, url("/srv/0"), spillDir).body);
  const auto sent = server->requestHeaderLines();
  // Four redirecting answers and the image make five requests. The last, at index 4, is the first
  // one sent after all the cookies were set.
  ASSERT_EQ(sent.size(), 5u);
  const std::vector<std::string> lines = cookieLinesOf(sent[4]);
  ASSERT_EQ(lines.size(), 1u);
  // Cookies are separated by semicolons and no name or value here contains one, so 160 of them
  // mean 161 cookies.
  EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ';'), 160);  // 161 cookies
}

TEST_F(DownloaderTest, CancelledRequestsNeverEnd) {
  server->writeFile("c/ok.jpg", "ok");
  server->setScript(R"({"/c/stall.jpg": {"stall": 3, "body": "late"}})");
  Downloader downloader({5, 1, "origin", "", {}, 2}, unstopped(), stillTime);
  Downloader::Ticket stalled = downloader.submit(url("/c/stall.jpg"), spillDir);
  Downloader::Ticket ok = downloader.submit(url("/c/ok.jpg"), spillDir);
  // Dropped while its answer is still stalled. The first waitNext must therefore return the other
  // request, and the second returns nothing because none is in flight any more.
  downloader.cancel(stalled);
  std::optional<Downloader::Completion> completion = downloader.waitNext();
  ASSERT_TRUE(completion);
  EXPECT_EQ(completion->ticket, ok);
  EXPECT_FALSE(downloader.waitNext());
}

// The downloader is handed its stop: one requested while a request is in
// flight, or while a retry waits the time the server asked for, ends the
// download as interrupted.
TEST_F(DownloaderTest, ItsStopEndsARequestInFlightAndAWait) {
  server->setScript(R"({"/s/stall.jpg": {"stall": 5, "body": "late"},
                       "/s/later.jpg": {"statuses": [429, 200], "headers": {"Retry-After": "60"}}})");
  // The two paths are stopped in different ways: the stalled request by the helper thread, the
  // rate-limited one from inside onWait.
  for (const char* path : {"/s/stall.jpg", "/s/later.jpg"}) {
    std::stop_source stop;
    Downloader downloader({5, 2}, RunStop(stop.get_token()), stillTime);
    // Called with 60 once the 429 has come in, so the stop falls into the wait and has to cut it
    // short. The test for more than 0 leaves out the call that reports the end of a wait.
    downloader.onWait = [&](double seconds) {
      if (seconds > 0) stop.request_stop();
    };
    // The list still holds the request of the round before, so a new one shows as growth beyond
    // this count.
    const size_t before = server->requests().size();
    // fetch blocks this thread until the download ends, so the stop of a request in flight has to
    // come from another one.
    std::thread stopper([&] {
      // The stalled request is stopped once the server has it.
      while (server->requests().size() == before && !stop.stop_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // For /s/later.jpg the thread asks for no stop: one made here could hit the request itself,
      // before the wait that this round is about has begun.
      if (std::string(path) == "/s/stall.jpg") stop.request_stop();
    });
    const Outcome outcome = fetch(downloader, url(path), spillDir);
    // The thread uses stop, path and before by reference, so it has to end before they go out of
    // scope.
    stopper.join();
    EXPECT_EQ(outcome.transportError, TransportCase::interrupted) << path;
    const std::vector<std::string> requests = server->requests();
    EXPECT_EQ(requests.size(), before + 1) << path;  // the retry was never sent
  }
}

}  // namespace
}  // namespace tovrin
