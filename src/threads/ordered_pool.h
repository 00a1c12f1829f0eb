// Work on items in parallel, results taken in order: work(i) runs on a pool
// of threads while the calling thread receives each result through
// deliver(i, result) strictly in the order of i, so whatever deliver does
// (writes, records, counts) happens exactly as in a loop over the items.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tovrin {

// Items a thread may run ahead of the delivery: their results are only
// what `work` returns (an encoded file, not a decoded image), and room ahead
// keeps threads busy while a large item holds up the delivery.
inline constexpr size_t kStartedAheadPerThread = 8;

// The CPUs online now; at least 1.
unsigned onlineCpuQty();

// Calls work(i) for every i in [0, count) on `threadQty` threads (none
// when threadQty <= 1: then the calling thread alternates work and
// deliver), and deliver(i, result) on the calling thread in order of i.
// At most kStartedAheadPerThread * threadQty items are started and not
// yet delivered, so the memory their results hold stays bounded. `work` must not
// throw; an exception from `deliver` stops the pool and is passed on once
// every thread has finished its item. `stopRequested`, when given, is asked before
// each delivery: true ends the call there, starts nothing more and drops
// the results of the items still running once they end.
template <class Result>
void orderedParallelFor(unsigned threadQty, size_t count, const std::function<Result(size_t)>& work,
                        const std::function<void(size_t, Result&&)>& deliver,
                        const std::function<bool()>& stopRequested = {}) {
  const auto stopped = [&] { return stopRequested && stopRequested(); };
  if (threadQty <= 1 || count <= 1) {
    for (size_t i = 0; i < count && !stopped(); ++i) {
      deliver(i, work(i));
    }
    return;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<Result>> results(count);
  size_t started = 0;
  size_t delivered = 0;
  bool stop = false;
  const auto worker = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] {
        return stop || started == count ||
               started < delivered + kStartedAheadPerThread * threadQty;
      });
      if (stop || started == count) return;
      const size_t i = started++;
      lock.unlock();
      Result result = work(i);
      lock.lock();
      results[i] = std::move(result);
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  const auto joinAll = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    for (std::thread& t : threads) t.join();
  };
  try {
    for (unsigned t = 0; t < std::min<size_t>(threadQty, count); ++t) threads.emplace_back(worker);
    for (size_t i = 0; i < count && !stopped(); ++i) {
      std::optional<Result> result;
      {
        std::unique_lock lock(mutex);
        // A stop is looked at while a long item runs, too.
        while (!results[i] && !stopped()) changed.wait_for(lock, std::chrono::milliseconds(50));
        result.swap(results[i]);
      }
      if (!result) break;
      deliver(i, std::move(*result));
      // Counted only now: the item being delivered still holds its memory.
      {
        std::lock_guard lock(mutex);
        delivered = i + 1;
      }
      changed.notify_all();
    }
  } catch (...) {
    joinAll();
    throw;
  }
  joinAll();
}

}  // namespace tovrin
