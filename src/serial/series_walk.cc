#include "serial/series_walk.h"

#include <exception>
#include <utility>
#include <optional>
#include <vector>

#include "catalogue/messages.h"
#include "platform/verbose_trace.h"
#include "serial/failure_reason.h"

namespace tovrin {

SeriesWalk::SeriesWalk(Downloader& downloader, WalkSettings settings, RunStop stop)
    : downloader_(downloader), settings_(std::move(settings)), stop_(std::move(stop)) {}

bool SeriesWalk::walk(std::int64_t numFrom, Steps& steps) {
  const std::filesystem::path& spillDir = settings_.spillDir;
  const std::int64_t numMin = settings_.numMin;
  // With several requests allowed, they are sent ahead of the walk; the
  // walk itself is the same either way.
  std::optional<Lookahead> lookahead;
  if (downloader_.maxInFlight() > 1) lookahead.emplace(downloader_, spillDir, steps, numMin, stop_);

  for (std::int64_t num = numFrom; num >= numMin; --num) {
    if (stop_.requested()) return false;
    steps.numberStart(num);
    std::vector<NewUrlElement> candidates = steps.newUrlElementsGenerate(num);
    // A refused redirect says more than the 404 of the spellings after it.
    std::string refusedRedirect;
    for (size_t i = 0; i < candidates.size(); ++i) {
      const NewUrlElement& candidate = candidates[i];
      Url url = steps.newUrl(candidate);
      DownloadedBody body;
      try {
        body = lookahead ? lookahead->take(num, candidates, i)
                         : downloader_.download(url, spillDir);
      } catch (const LocalError& error) {
        steps.notHeld(candidate, url, downloadFailureReason(error));
        break;
      } catch (const std::exception& error) {
        if (stop_.requested()) break;
        // Any other failure only means this spelling is not there.
        if (refusedRedirect.empty() && isRefusedRedirect(error)) {
          refusedRedirect = downloadFailureReason(error);
        }
        if (i + 1 == candidates.size()) {
          steps.notFound(candidate,
                         refusedRedirect.empty() ? downloadFailureReason(error) : refusedRedirect);
        }
        continue;
      }
      // The numbers after this one are asked in this spelling first.
      if (i > 0) verboseTrace(fillIn(trace::kSpellingChanged, {url.text()}));
      steps.downloaded(candidate, url, std::move(body));
      break;
    }
    if (num == numMin) break;  // keeps --num from passing below INT64_MIN
  }
  lookahead.reset();  // nothing more in flight
  return !stop_.requested();
}

}  // namespace tovrin
