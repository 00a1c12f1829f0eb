#include "threads/ordered_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tovrin {
namespace {

// The first item takes longest, so later ones finish first and run up to
// the bound of items started ahead; delivery still follows the items'
// order, on the calling thread.
TEST(OrderedPoolTest, DeliversInOrderWhateverFinishesFirst) {
  for (const unsigned threads : {0u, 1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    const size_t count = 40;
    std::atomic<size_t> started = 0;
    std::atomic<size_t> delivered = 0;
    std::atomic<size_t> maxAhead = 0;
    std::vector<size_t> order;
    const auto caller = std::this_thread::get_id();
    const std::function<size_t(size_t)> work = [&](size_t i) {
      const size_t ahead = ++started - delivered;
      for (size_t seen = maxAhead; ahead > seen && !maxAhead.compare_exchange_weak(seen, ahead);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 80 : 1));
      return i * 10;
    };
    const std::function<void(size_t, size_t&&)> deliver = [&](size_t i, size_t&& result) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      EXPECT_EQ(result, i * 10);
      order.push_back(i);
      ++delivered;
    };
    orderedParallelFor(threads, count, work, deliver);
    std::vector<size_t> expected(count);
    for (size_t i = 0; i < count; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_LE(maxAhead, threads <= 1 ? 1 : kStartedAheadPerThread * threads);
  }
}

TEST(OrderedPoolTest, ExceptionFromDeliverStopsThePool) {
  std::atomic<size_t> worked = 0;
  const std::function<int(size_t)> work = [&](size_t) { return static_cast<int>(++worked); };
  const std::function<void(size_t, int&&)> deliver = [](size_t i, int&&) {
    if (i == 3) throw std::runtime_error("stop");
  };
  EXPECT_THROW(orderedParallelFor(2, 1000, work, deliver), std::runtime_error);
  EXPECT_LT(worked, 1000u);
  EXPECT_GE(onlineCpuQty(), 1u);
}

// A stop request ends the call between deliveries, also while the next
// item still runs: nothing more is delivered or started.
TEST(OrderedPoolTest, AStopRequestEndsTheCallBetweenDeliveries) {
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    std::atomic<bool> stop = false;
    std::atomic<size_t> worked = 0;
    std::vector<size_t> delivered;
    const std::function<size_t(size_t)> work = [&](size_t i) {
      ++worked;
      if (i == 3) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return i;
    };
    const std::function<void(size_t, size_t &&)> deliver = [&](size_t i, size_t&&) {
      delivered.push_back(i);
      if (i == 2) stop = true;
    };
    orderedParallelFor(threads, 1000, work, deliver,
                       std::function<bool()>([&] { return stop.load(); }));
    EXPECT_EQ(delivered, (std::vector<size_t>{0, 1, 2}));
    EXPECT_LT(worked, 1000u);
  }
}

}  // namespace
}  // namespace tovrin
