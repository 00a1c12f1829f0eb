#include "net/transfer_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "net/download_errors.h"
#include "net/test_http_server.h"

namespace tovrin {
namespace {

class TransferPoolTest : public TransferSuite {
 protected:
  // `connections`: the cap of connections to one host (parallelRequests).
  TransferPool makePool(std::int64_t tryCountLimit = 2, std::int64_t connections = 4) {
    DownloadSettings settings;
    settings.timeoutInterval = 5;
    settings.tryCountLimit = tryCountLimit;
    settings.parallelRequests = connections;
    return TransferPool(settings, onWait, RunStop(stop.get_token()),
                        [] { return std::chrono::system_clock::time_point(); });
  }

  // Starts a request for `path` that is answered in parallel with the others.
  TransferPool::Ticket startParallel(TransferPool& pool, const std::string& path) {
    return pool.start(url(path), spillDir, false, RetryCount{}, 0);
  }

  std::stop_source stop;
  std::function<void(double)> onWait;  // outlives every pool of a test
};

// What a request came to: its body's text, or its error's description.
std::string outcomeOf(TransferCompletion& completion) {
  if (completion.body) {
    const DownloadedBody& body = *completion.body;
    if (!body.file) return toString(body.bytes);
    std::string text(static_cast<size_t>(body.size), '\0');
    EXPECT_EQ(pread(body.file->fd(), text.data(), text.size(), 0),
              static_cast<ssize_t>(text.size()));
    return text;
  }
  if (!completion.error) return "neither a body nor an error";
  try {
    std::rethrow_exception(completion.error);
  } catch (const Error& error) {
    return error.description();
  }
}

// Each request gets its own answer, however the answers interleave, and a
// failed one among good ones fails alone: taken in whatever order they end,
// or awaited one by one, the outcomes line up with the requests.
TEST_F(TransferPoolTest, EachRequestGetsItsOwnOutcome) {
  server->writeFile("o/a.jpg", "first");
  server->writeFile("o/b.jpg", "second");
  server->writeFile("o/c.jpg", "third");
  server->writeFile("o/page.jpg", "<html><body>gone</body></html>");
  const struct {
    const char* name;
    std::string script;
    std::vector<std::string> paths;  // "!" fails at once without a request
    std::vector<std::string> outcomes;
    size_t requests;  // that the server saw
  } cases[] = {
      {"the slowest first",
       R"({"/o/a.jpg": {"stall": 0.4}, "/o/b.jpg": {"stall": 0.2}})",
       {"/o/a.jpg", "/o/b.jpg", "/o/c.jpg"},
       {"first", "second", "third"},
       3},
      {"a missing file among good ones",
       "{}",
       {"/o/a.jpg", "/o/none.jpg", "/o/c.jpg"},
       {"first", "answer case 0 (404)", "third"},
       3},
      {"an error page and an empty body among good ones",
       R"({"/o/empty.jpg": {"body": ""}})",
       {"/o/page.jpg", "/o/b.jpg", "/o/empty.jpg"},
       {"answer case 4 (0)", "second", "answer case 3 (0)"},
       3},
      {"a server error until the try count is spent",
       R"({"/o/a.jpg": {"statuses": [500]}})",
       {"/o/a.jpg", "/o/b.jpg"},
       {"answer case 1 (500)", "second"},
       3},
      {"a request that fails at once",
       "{}",
       {"/o/a.jpg", "!", "/o/c.jpg"},
       {"first", "transport case 9", "third"},
       2},
  };
  for (const auto& c : cases) {
    for (const bool oneByOne : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (oneByOne ? ", awaited one by one" : ""));
      server->setScript(c.script);
      server->clearRequests();
      TransferPool pool = makePool();
      std::vector<TransferPool::Ticket> tickets;
      for (const std::string& path : c.paths) {
        tickets.push_back(path == "!" ? pool.failAtOnce(std::make_exception_ptr(TransportError(
                                            TransportError::Case::cannotStart)))
                                      : startParallel(pool, path));
      }
      std::map<TransferPool::Ticket, std::string> byTicket;
      if (oneByOne) {
        for (const TransferPool::Ticket ticket : tickets) {
          std::optional<TransferCompletion> completion = pool.await(ticket);
          ASSERT_TRUE(completion);
          EXPECT_EQ(completion->ticket, ticket);
          byTicket[ticket] = outcomeOf(*completion);
        }
      } else {
        while (std::optional<TransferCompletion> completion = pool.awaitAny()) {
          EXPECT_FALSE(byTicket.contains(completion->ticket));
          byTicket[completion->ticket] = outcomeOf(*completion);
        }
      }
      std::vector<std::string> outcomes;
      for (const TransferPool::Ticket ticket : tickets) outcomes.push_back(byTicket[ticket]);
      EXPECT_EQ(outcomes, c.outcomes);
      EXPECT_EQ(server->requests().size(), c.requests);
      server->setScript("{}");
    }
  }
}

// A request to a host already at its cap of connections waits for one of
// them to end: the order in which the answers end shows how many were sent
// at once, with `a` held at the server for half a second, `b` for a second
// and `c` answered at once. A first request, answered at once, shows the
// pool that the server takes one request per connection.
TEST_F(TransferPoolTest, TheConnectionCapHoldsBackTheRequestsPastIt) {
  server->writeFile("cap/a.jpg", "a");
  server->writeFile("cap/b.jpg", "b");
  server->writeFile("cap/c.jpg", "c");
  server->setScript(R"({"/cap/a.jpg": {"stall": 0.5}, "/cap/b.jpg": {"stall": 1}})");
  const struct {
    int cap;
    std::vector<std::string> endOrder;
  } cases[] = {
      {3, {"c", "a", "b"}},
      {2, {"a", "c", "b"}},
      {1, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cap " << c.cap);
    TransferPool pool = makePool(2, c.cap);
    ASSERT_TRUE(pool.await(startParallel(pool, "/cap/c.jpg")));
    for (const std::string name : {"a", "b", "c"}) startParallel(pool, "/cap/" + name + ".jpg");
    std::vector<std::string> endOrder;
    while (std::optional<TransferCompletion> completion = pool.awaitAny()) {
      endOrder.push_back(outcomeOf(*completion));
    }
    EXPECT_EQ(endOrder, c.endOrder);
  }
}

// A stop ends every wait: for an answer that has not come, for the time a
// server asked to wait before a retry, and for a start put off; afterwards
// nothing is in flight and nothing more ends.
TEST_F(TransferPoolTest, AStopEndsEveryWait) {
  const std::string gate = spillDir / "never";
  server->writeFile("s/ok.jpg", "ok");
  server->setScript(R"({"/s/held.jpg": {"until": ")" + gate +
                    R"(", "body": "late"}, "/s/busy.jpg": {"statuses": [503],
                    "headers": {"Retry-After": "30"}}})");
  enum class Wait { answer, retryAfter, delayedStart, alreadyStopped };
  const struct {
    const char* name;
    Wait wait;
    bool awaitAny;
  } cases[] = {
      {"an answer, awaited by ticket", Wait::answer, false},
      {"an answer, awaited among others", Wait::answer, true},
      {"a Retry-After", Wait::retryAfter, false},
      {"a start put off", Wait::delayedStart, false},
      {"a start put off, awaited among others", Wait::delayedStart, true},
      {"a stop asked for before the wait", Wait::alreadyStopped, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stop = std::stop_source();
    // Told of each wait as it begins, the test stops the run there.
    onWait = [this](double seconds) {
      if (seconds > 0) stop.request_stop();
    };
    server->clearRequests();
    TransferPool pool = makePool(3);
    TransferPool::Ticket ticket = 0;
    std::jthread stopper;
    switch (c.wait) {
      case Wait::answer:
        ticket = startParallel(pool, "/s/held.jpg");
        // Stops once the server holds the request.
        stopper = std::jthread([this] {
          while (server->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          stop.request_stop();
        });
        break;
      case Wait::retryAfter:
        ticket = pool.start(url("/s/busy.jpg"), spillDir, true, RetryCount{}, 0);
        break;
      case Wait::delayedStart:
        ticket = pool.start(url("/s/ok.jpg"), spillDir, false, RetryCount{}, 600);
        break;
      case Wait::alreadyStopped:
        ticket = startParallel(pool, "/s/held.jpg");
        stop.request_stop();
        break;
    }
    EXPECT_FALSE(c.awaitAny ? pool.awaitAny() : pool.await(ticket));
    stopper = {};
    EXPECT_FALSE(pool.awaitAny());
  }
  onWait = nullptr;
}

// However many bodies are in flight or held, those in memory stay within the
// budget and the rest go to their files; room given back is used again.
TEST_F(TransferPoolTest, BodiesInMemoryStayWithinTheBudget) {
  const std::string body(7 << 20, 'b');
  const int count = 10;
  for (int n = 0; n < count; ++n) server->writeFile("mem/" + std::to_string(n) + ".png", body);
  TransferPool pool = makePool(2, count);
  for (int n = 0; n < count; ++n) startParallel(pool, "/mem/" + std::to_string(n) + ".png");
  std::vector<DownloadedBody> held;
  while (std::optional<TransferCompletion> completion = pool.awaitAny()) {
    ASSERT_TRUE(completion->body) << outcomeOf(*completion);
    held.push_back(std::move(*completion->body));
  }
  ASSERT_EQ(held.size(), static_cast<size_t>(count));
  std::int64_t inMemory = 0;
  int inFiles = 0;
  for (const DownloadedBody& b : held) {
    EXPECT_EQ(b.size, static_cast<std::int64_t>(body.size()));
    if (b.file) ++inFiles;
    else inMemory += static_cast<std::int64_t>(b.bytes.capacity());
  }
  EXPECT_GT(inMemory, 0);
  EXPECT_LE(inMemory, kBodyMemoryBudget);
  EXPECT_GT(inFiles, 0);
  const auto fetchOne = [&] {
    std::optional<TransferCompletion> completion = pool.await(startParallel(pool, "/mem/0.png"));
    EXPECT_TRUE(completion && completion->body);
    return std::move(*completion->body);
  };
  EXPECT_TRUE(fetchOne().file);
  held.clear();
  EXPECT_FALSE(fetchOne().file);
}

}  // namespace
}  // namespace tovrin
