// The walk down a series: every number from the copied one to the
// configured minimum, each tried in its spellings until one downloads, with
// requests sent ahead of the walk when several may be in flight.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "net/downloader.h"
#include "platform/interrupt.h"
#include "serial/lookahead.h"
#include "serial/series_settings.h"
#include "serial/series_url.h"

namespace tovrin {

class SeriesWalk {
 public:
  // What the walk asks of its series, and tells it, at each step.
  class Steps : public CandidateSource {
   public:
    // Before the spellings of `num` are asked for.
    virtual void numberStart(std::int64_t num) = 0;
    // `element` downloaded from `url`; no later spelling of its number is tried.
    virtual void downloaded(const NewUrlElement& element, const Url& url, DownloadedBody body) = 0;
    // `url` is there, but this machine could not hold its body.
    virtual void notHeld(const NewUrlElement& element, const Url& url,
                         const std::string& reason) = 0;
    // No spelling of a number downloaded; `last`, the last tried, failed for `reason`.
    virtual void notFound(const NewUrlElement& last, const std::string& reason) = 0;

   protected:
    ~Steps() = default;
  };

  // Large bodies are kept in the settings' spill folder until saved; with
  // more than one request allowed in flight by `downloader`, requests are
  // sent ahead of the walk. `stop` ends the walk between numbers.
  SeriesWalk(Downloader& downloader, WalkSettings settings, RunStop stop);

  // Walks from `numFrom` down to the settings' minimum (nothing when
  // numFrom is below it). Returns false when `stop` ended it between numbers.
  bool walk(std::int64_t numFrom, Steps& steps);

 private:
  Downloader& downloader_;
  const WalkSettings settings_;
  RunStop stop_;
};

}  // namespace tovrin
