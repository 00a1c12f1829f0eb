// The threads that convert a series' pages, one pool from the first page to
// the last: during the walk each page converts as soon as its body has come
// in (or, for a body kept on disk, once it is saved); once the series'
// order is known, the pages left convert in that order on the same threads.
// A page started while fewer pages are at hand than threads uses the
// encoder's own threads too. Outcomes are kept until taken, one by one, in
// the series' order.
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
  // ImgDataFormatConverter::convertWithStripMetadata does; throws its errors.
  using Conversion = std::function<Bytes(Bytes&&, ImgFormat source, ImgFormat target)>;
  // What converting one page came to: the converted bytes, or the log text
  // of the step that failed (without the file's text).
  struct Outcome {
    std::optional<Bytes> converted;
    std::string failure;
  };

  // The converted files kept hold about this many bytes at most, and so do
  // the copies of bodies waiting to be converted. A body past it converts
  // from its saved file instead; with the kept outcomes past it, no page
  // starts but the one the series waits for.
  static constexpr std::int64_t kWaitingBudget = std::int64_t{64} << 20;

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

  // Queues the body of `url`, in `source` format, for conversion before it
  // is saved; nothing when there is no room for a copy of it.
  void addBody(const std::string& url, ImgFormat source, const Bytes& body);
  // `url` is saved as `file`: its outcome is the file's, or the saved file
  // is queued for conversion when its body was not.
  void saved(const std::string& url, const std::filesystem::path& file);
  // The walk is over and `files` are the pages to convert, in the series'
  // order: those not queued yet are queued, pages outside it are dropped,
  // and the rest convert in its order.
  void convertInOrder(const std::vector<std::filesystem::path>& files);
  // The outcome of `file`, once, waiting while it is queued or converting;
  // nullopt when it is not (never given, or dropped by a stop).
  std::optional<Outcome> take(const std::filesystem::path& file);

  // Reads and converts one file; safe on any thread and touches no other file.
  static Outcome convert(const std::filesystem::path& file, ImgFormat target,
                         const Conversion& conversion);
  // Converts a file's bytes, read before, in `source` format.
  static Outcome convert(Bytes&& data, ImgFormat source, ImgFormat target,
                         const Conversion& conversion);

 private:
  // A page to convert: its body's copy, or its saved file.
  struct Job {
    std::string key;
    std::optional<Bytes> body;
    ImgFormat source{};
    std::filesystem::path file;
    MemoryBudget::Lease memory;
  };
  void queue(Job&& job);
  bool known(const std::string& key) const;
  bool queued(const std::string& key) const;
  // Whether the next queued page may start now.
  bool mayStart() const;
  void convertLoop();

  const unsigned threadQty_;
  const ImgFormat target_;
  const Conversion conversion_;
  const std::function<bool()> stopRequested_;
  const std::function<std::int64_t()> receiving_;
  const std::int64_t budgetBytes_;
  MemoryBudget bodiesBudget_;  // the copies of bodies queued
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queued_;
  std::set<std::string> converting_;
  std::map<std::string, Outcome> kept_;
  std::int64_t keptBytes_ = 0;
  std::map<std::filesystem::path, std::string> keyOfFile_;
  std::set<std::string> twice_;  // URLs whose body came in more than once
  std::set<std::string> queuedInWalk_;
  std::set<std::string> wanted_;  // the keys of the series' pages, once ordered
  std::string awaited_;           // the key take() waits for
  bool ordered_ = false;  // convertInOrder() was called
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tovrin
