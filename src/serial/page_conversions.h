// The threads that convert a series' pages, one pool from the first page to
// the last: during the walk each page converts as soon as it is saved, from
// its bytes when they are still in memory; once the series' order is
// known, the pages left convert in that order on the same threads. A page
// started while fewer pages are at hand than threads uses the encoder's own
// threads too. Outcomes are kept until taken, one by one, in the series'
// order.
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

#include "imaging/img_data_format_converter.h"
#include "net/memory_budget.h"
#include "text/bytes.h"

namespace tovrin {

class PageConversions {
 public:
  using ImgFormat = ImgDataFormatConverter::ImgFormat;
  // Converts a picture's bytes from one format to another, as
  // ImgDataFormatConverter::convertWithStripMetadata does, with spare cores
  // when the last argument says so; throws its errors.
  using Conversion =
      std::function<Bytes(Bytes&&, ImgFormat source, ImgFormat target, bool spareCores)>;
  // What converting one page came to: the converted bytes, or the log text
  // of the step that failed (without the file's text).
  struct Outcome {
    std::optional<Bytes> converted;
    std::string failure;
  };

  // The converted files kept hold about this many bytes at most, and so do
  // the saved pages' bytes waiting to be converted. A page past it converts
  // from its saved file instead; with the kept outcomes past it, no page
  // starts but the one the series waits for.
  static constexpr std::int64_t kWaitingBudget = std::int64_t{64} << 20;

  // Whether a page started with `pagesLeft` pages at hand (itself
  // included) on `threadQty` threads leaves cores idle: then its encoder may
  // use threads of its own.
  static bool coresSpare(unsigned threadQty, size_t pagesLeft) {
    return threadQty > 1 && pagesLeft < threadQty;
  }

  // Converts to `target` through `conversion` on `threadQty` threads.
  // `stopRequested`, when given, is asked before each page: true drops the
  // pages not started, and take() answers nullopt for them. `receiving`,
  // when given, says how many bytes of converted pages are being received:
  // they count against the budget with the kept outcomes.
  PageConversions(unsigned threadQty, ImgFormat target, Conversion conversion,
                  std::int64_t budgetBytes = kWaitingBudget,
                  std::function<bool()> stopRequested = {},
                  std::function<std::int64_t()> receiving = {});
  // Drops the pages not started and waits for those under way.
  ~PageConversions();
  PageConversions(const PageConversions&) = delete;
  PageConversions& operator=(const PageConversions&) = delete;

  // The walk saved a page as `file`: it is queued for conversion, with
  // `bytes`, the file's contents, when they are in memory and there is
  // room for them; else the file is read when its turn comes. A file given
  // before, or given once the order is known, is not queued again.
  void add(const std::filesystem::path& file, std::optional<Bytes> bytes = std::nullopt);
  // The walk is over and `files` are the pages to convert, in the series'
  // order: those not queued yet are queued, pages outside it are dropped,
  // and the rest convert in its order.
  void convertInOrder(const std::vector<std::filesystem::path>& files);
  // The outcome of `file`, once, waiting while it is queued or converting;
  // nullopt when it is not (never given, or dropped by a stop).
  std::optional<Outcome> take(const std::filesystem::path& file);

  // Converts one page, from `bytes` when given, else read from `file`,
  // whose extension names its format; safe on any thread and touches no
  // other file.
  static Outcome convert(const std::filesystem::path& file, std::optional<Bytes> bytes,
                         ImgFormat target, const Conversion& conversion, bool spareCores);

 private:
  // A page to convert: its saved file, and the file's bytes when they are
  // kept in memory.
  struct Job {
    std::filesystem::path file;
    std::optional<Bytes> bytes;
    MemoryBudget::Lease memory;
  };
  void queue(Job&& job);
  bool known(const std::filesystem::path& file) const;
  bool queued(const std::filesystem::path& file) const;
  // Whether the next queued page may start now.
  bool mayStart() const;
  void convertLoop();

  const unsigned threadQty_;
  const ImgFormat target_;
  const Conversion conversion_;
  const std::function<bool()> stopRequested_;
  const std::function<std::int64_t()> receiving_;
  const std::int64_t budgetBytes_;
  MemoryBudget bytesBudget_;  // the saved pages' bytes queued
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queued_;
  std::set<std::filesystem::path> converting_;
  std::map<std::filesystem::path, Outcome> kept_;
  std::int64_t keptBytes_ = 0;
  std::set<std::filesystem::path> queuedInWalk_;
  std::set<std::filesystem::path> wanted_;  // the series' pages, once ordered
  std::filesystem::path awaited_;           // the page take() waits for
  bool ordered_ = false;  // convertInOrder() was called
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tovrin
