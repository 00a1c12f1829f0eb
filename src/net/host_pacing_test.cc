/*
 * Replays timed request sequences against a fresh HostPacing per row and checks the interval left
 * at the end. Each request is started and answered with the same time point, so only start offsets
 * and statuses decide the result.
 */
#include "net/host_pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

using Clock = HostPacing::Clock;
using std::chrono::milliseconds;

// One request to the host: when it started (ms from the first) and its status.
struct Request {
  int startMs;
  long status;
};

TEST(HostPacing, IntervalRecoversWhileTheHostAnswers) {
  struct Row {
    const char* what;
    std::vector<Request> requests;
    int intervalMs;  // kept after the last request
  };
  // In the row limited again, 1000 ms is held when new limits begin at 3000; the success at 7000
  // measures 4000, the longer, and halving leaves 2000.
  const std::vector<Row> rows = {
      {"never limited", {{0, 200}, {10, 404}, {20, 200}}, 0},
      {"limited, then through after 2 s: halved at once", {{0, 429}, {2000, 200}}, 1000},
      {"and halved again", {{0, 429}, {2000, 200}, {3000, 200}}, 500},
      {"dropped after a few in a row", {{0, 429}, {2000, 200}, {3000, 200}, {3500, 200}}, 0},
      {"503 limits too", {{0, 503}, {400, 200}}, 200},
      {"limited in a row: counted from the first", {{0, 429}, {1000, 429}, {3000, 200}}, 1500},
      {"limited again while paced: the longer interval",
       {{0, 429}, {2000, 200}, {3000, 429}, {4000, 429}, {7000, 200}},
       2000},
      {"a failure that is no limit counts as through", {{0, 429}, {800, 404}}, 400},
  };
  for (const Row& row : rows) {
    HostPacing pacing;
    Clock::time_point zero = Clock::now();
    for (const Request& request : row.requests) {
      Clock::time_point at = zero + milliseconds(request.startMs);
      // Row times must respect the pacing themselves: after a 429 at 0 and a 200 at 2000, the next
      // start may be no earlier than 3000.
      EXPECT_LE(pacing.earliestStart("h:80"), at) << row.what;
      pacing.started("h:80", at);
      pacing.answered("h:80", request.status, at);
    }
    EXPECT_EQ(pacing.interval("h:80"), milliseconds(row.intervalMs)) << row.what;
    // Pacing one host must leave others at zero.
    EXPECT_EQ(pacing.interval("other:80"), Clock::duration::zero()) << row.what;
    Clock::time_point last = zero + milliseconds(row.requests.back().startMs);
    EXPECT_EQ(pacing.earliestStart("h:80"), last + milliseconds(row.intervalMs)) << row.what;
  }
}

}  // namespace
}  // namespace tovrin
