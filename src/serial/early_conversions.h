// Pages converted while the walk goes on: each page is read and converted
// on the conversion threads as soon as it is saved whole, and its outcome
// kept until the conversion pass applies it in the series' order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "net/memory_budget.h"
#include "serial/conversion_pass.h"

namespace tovrin {

class EarlyConversions {
 public:
  // The converted files waiting to be applied hold at most this many bytes;
  // the pages past it are converted by the pass, as without overlap.
  static constexpr std::int64_t kWaitingBudget = std::int64_t{64} << 20;

  // Converts to `target` through `conversion` on `threadQty` threads.
  EarlyConversions(unsigned threadQty, ConversionPass::ImgFormat target,
                   ConversionPass::Conversion conversion,
                   std::int64_t budgetBytes = kWaitingBudget);
  // Drops every outcome not taken, once the conversions under way end.
  ~EarlyConversions();
  EarlyConversions(const EarlyConversions&) = delete;
  EarlyConversions& operator=(const EarlyConversions&) = delete;

  // Queues a saved page for conversion.
  void add(const std::filesystem::path& file);
  // Starts nothing more; the conversions under way go on.
  void stop();
  // Stops and waits for the conversions under way.
  void finish();
  // The outcome of `file` converted here, once, waiting for it while it is
  // being converted; nullopt when it was not (never added, not started
  // before stop(), or no room to keep it). Call after stop().
  std::optional<ConversionPass::Outcome> take(const std::filesystem::path& file);
  // How pages are converted here, for the pages it did not reach.
  const ConversionPass::Conversion& conversion() const { return conversion_; }

 private:
  struct Kept {
    ConversionPass::Outcome outcome;
    MemoryBudget::Lease memory;
  };
  void convertLoop();

  const ConversionPass::ImgFormat target_;
  const ConversionPass::Conversion conversion_;
  MemoryBudget budget_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::filesystem::path> queued_;
  std::set<std::filesystem::path> converting_;
  std::map<std::filesystem::path, Kept> kept_;
  bool full_ = false;  // an outcome found no room: start nothing more
  bool finished_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tovrin
