// Requests of a series walk sent ahead of the walk, up to N in flight: the
// next numbers in their current first spelling and, for a number whose first
// spelling failed, its next spellings in order. The walk still asks for one
// candidate at a time, in its own order, and gets exactly the answer a
// request of its own would have had; answers it never asks for are dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "address/url.h"
#include "net/downloader.h"
#include "platform/interrupt.h"
#include "serial/series_url.h"

namespace tovrin {

// A series' spellings of each number, in the order the walk will try them
// at the time of asking, and their addresses.
class CandidateSource {
 public:
  virtual std::vector<NewUrlElement> newUrlElementsGenerate(std::int64_t num) const = 0;
  virtual Url newUrl(const NewUrlElement& element) const = 0;

 protected:
  ~CandidateSource() = default;
};

class Lookahead {
 public:
  // Looks ahead over the numbers of `series` down to `numMin`, with the
  // candidate order it gives at each step, as many requests in flight as
  // the downloader allows. `stop` ends a take whose answers stopped coming.
  Lookahead(Downloader& downloader, const std::filesystem::path& spillDir,
            const CandidateSource& series, std::int64_t numMin, RunStop stop);
  ~Lookahead();  // aborts what is still in flight
  Lookahead(const Lookahead&) = delete;
  Lookahead& operator=(const Lookahead&) = delete;

  // The answer to candidates[index] of `num`, as Downloader::download gives
  // it (throws its errors). Each answer is used once: a URL asked for again
  // is requested again.
  DownloadedBody take(std::int64_t num, const std::vector<NewUrlElement>& candidates, size_t index);

  // True once a server asked to slow down: from then on every request is
  // made alone, through Downloader::download.
  bool oneAtATime() const { return oneAtATime_; }

 private:
  struct Entry {
    std::int64_t num;
    std::string url;
    Downloader::Ticket ticket;
    bool done = false;
    std::optional<DownloadedBody> body;
    std::exception_ptr error;
    std::optional<Downloader::Completion> rateLimited;  // answered 429/503
  };

  // Drops the answers the walk can no longer ask for, then sends the next
  // requests it will ask for while there is room.
  void refill(std::int64_t num, const std::vector<NewUrlElement>& candidates, size_t index);
  // Drops answers to numbers already passed and to spellings the walk's
  // current order no longer holds for their number.
  void dropStale(std::int64_t num, const std::vector<NewUrlElement>& candidates, size_t index);
  // The URL texts of a number's candidates, built once per order.
  const std::vector<std::string>& urlTexts(std::int64_t num,
                                           const std::vector<NewUrlElement>& list);
  // Waits for one request to end and files its answer. False when nothing
  // more will end (interrupted).
  bool receiveOne();
  void abortAll();
  size_t inFlight() const;
  size_t withBody() const;

  RunStop stop_;
  Downloader& downloader_;
  std::filesystem::path spillDir_;
  const CandidateSource& series_;
  std::int64_t numMin_;
  size_t maxInFlight_;
  // Bodies held or awaited at once; failures cost next to nothing and are
  // kept however many, so misses do not stall the requests ahead.
  size_t maxKept_;
  bool oneAtATime_ = false;
  std::deque<Entry> entries_;  // in the order sent
  struct CachedUrls {
    std::vector<NewUrlElement> elements;
    std::vector<std::string> urls;
  };
  std::map<std::int64_t, CachedUrls> urlCache_;
};

}  // namespace tovrin
