// Pages converted while the walk goes on: each page is converted on the
// conversion threads as soon as its body has come in whole (or, for a body
// kept on disk, once it is saved), and its outcome kept until the
// conversion pass applies it in the series' order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/memory_budget.h"
#include "serial/conversion_pass.h"

namespace tovrin {

class EarlyConversions {
 public:
  // The converted files waiting to be applied hold at most this many bytes,
  // and so do the bodies waiting to be converted. A body past it converts
  // from its saved file instead; a converted file past it ends the early
  // conversions, and the pass converts the pages left, as without overlap.
  static constexpr std::int64_t kWaitingBudget = std::int64_t{64} << 20;

  // Converts to `target` through `conversion` on `threadQty` threads.
  // `stopRequested`, when given, is asked before each page: true drops the
  // pages not started.
  EarlyConversions(unsigned threadQty, ConversionPass::ImgFormat target,
                   ConversionPass::Conversion conversion,
                   std::int64_t budgetBytes = kWaitingBudget,
                   std::function<bool()> stopRequested = {});
  // Drops every outcome not taken, once the conversions under way end.
  ~EarlyConversions();
  EarlyConversions(const EarlyConversions&) = delete;
  EarlyConversions& operator=(const EarlyConversions&) = delete;

  // Queues the body of `url`, in `source` format, for conversion before it
  // is saved; nothing when there is no room for a copy of it.
  void addBody(const std::string& url, ConversionPass::ImgFormat source, const Bytes& body);
  // `url` is saved as `file`: its outcome is the file's, or the saved file
  // is queued for conversion when its body was not.
  void saved(const std::string& url, const std::filesystem::path& file);
  // Takes no more pages: the walk is over. Those queued go on converting,
  // in the order they came, the last ones with the encoder's own threads
  // when fewer are left than threads.
  void endIntake();
  // Drops the pages not started and waits for the conversions under way.
  void finish();
  // The outcome of `file` converted here, once, waiting for it while it is
  // queued or being converted; nullopt when it was not (never saved here,
  // dropped by finish(), or no room to keep it). Call after endIntake().
  std::optional<ConversionPass::Outcome> take(const std::filesystem::path& file);
  // How pages are converted here, for the pages it did not take.
  const ConversionPass::Conversion& conversion() const { return conversion_; }

 private:
  // A page to convert: its body's copy, or its saved file.
  struct Job {
    std::string key;
    std::optional<Bytes> body;
    ConversionPass::ImgFormat source{};
    std::filesystem::path file;
    MemoryBudget::Lease memory;
  };
  struct Kept {
    ConversionPass::Outcome outcome;
    MemoryBudget::Lease memory;
  };
  void queue(Job&& job);
  bool known(const std::string& key) const;
  bool queued(const std::string& key) const;
  void convertLoop();

  const unsigned threadQty_;
  const ConversionPass::ImgFormat target_;
  const ConversionPass::Conversion conversion_;
  const std::function<bool()> stopRequested_;
  MemoryBudget budget_;        // the converted files kept
  MemoryBudget bodiesBudget_;  // the copies of bodies queued
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queued_;
  std::set<std::string> converting_;
  std::map<std::string, Kept> kept_;
  std::map<std::filesystem::path, std::string> keyOfFile_;
  std::set<std::string> twice_;  // URLs whose body came in more than once
  bool full_ = false;  // an outcome found no room: start nothing more
  bool intakeEnded_ = false;
  bool finished_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tovrin
