/*
 * Downloads bodies ahead of a walk that goes down the numbers, while the walk still asks for them
 * one by one. take() calls refill(), which drops answers the walk can no longer use and submits
 * its likely next requests, then returns the matching entry, waits for one more answer through
 * receiveOne(), or downloads directly. entries_ holds both the requests under way and the answers
 * not yet taken. Once oneAtATime_ is set, by a rate limit or a wait that yields nothing, no more
 * requests are sent ahead.
 */
#include "serial/lookahead.h"

#include <algorithm>
#include <map>
#include <utility>


namespace tovrin {

// With 4 requests allowed in flight, up to 8 may be in flight or held as bodies. maxKept_ is
// computed from maxInFlight_, so that member has to be declared first.
Lookahead::Lookahead(Downloader& downloader, const std::filesystem::path& spillDir,
                     const CandidateSource& series, std::int64_t numMin, RunStop stop)
    : stop_(std::move(stop)),
      downloader_(downloader),
      spillDir_(spillDir),
      series_(series),
      numMin_(numMin),
      maxInFlight_(static_cast<size_t>(downloader.maxInFlight())),
      maxKept_(2 * maxInFlight_) {}

Lookahead::~Lookahead() { abortAll(); }

DownloadedBody Lookahead::take(std::int64_t num, const std::vector<NewUrlElement>& candidates,
                               size_t index) {
  const Url url = series_.newUrl(candidates[index]);
  const std::string text = url.text();
  for (;;) {
    // Run on each turn, as the answer just received may have made room or shown that a number
    // needs its next spelling.
    refill(num, candidates, index);
    auto entry = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& e) { return e.num == num && e.url == text; });
    if (entry == entries_.end()) return downloader_.download(url, spillDir_);
    if (entry->done) {
      Entry taken = std::move(*entry);
      // Erased before anything is thrown or returned, so a failed or used answer is not handed out
      // again.
      entries_.erase(entry);
      if (taken.error) std::rethrow_exception(taken.error);
      if (taken.rateLimited) return downloader_.downloadAfter(url, spillDir_, *taken.rateLimited);
      return std::move(*taken.body);
    }
    if (!receiveOne()) {
      abortAll();
      // The entry waited for is gone after abortAll(), so the next turn downloads directly unless
      // the run was stopped.
      oneAtATime_ = true;
      if (stop_.requested()) {
        throw interruptedError();
      }
    }
  }
}

void Lookahead::refill(std::int64_t num, const std::vector<NewUrlElement>& candidates,
                       size_t index) {
  if (oneAtATime_) return;
  dropStale(num, candidates, index);
  // Walks the requests the walk will make, in its order, pairing each with
  // an answer already asked for; the first one without is sent, if there
  // is room. A number needs its next spelling only while its earlier ones
  // are known to have failed.
  std::vector<bool> paired(entries_.size(), false);
  const auto pair = [&](std::int64_t m, const std::string& url) -> const Entry* {
    for (size_t k = 0; k < entries_.size(); ++k) {
      // Marking an entry lets it match one spelling only, so two spellings with the same URL need
      // two requests.
      if (!paired[k] && entries_[k].num == m && entries_[k].url == url) {
        paired[k] = true;
        return &entries_[k];
      }
    }
    return nullptr;
  };
  for (std::int64_t m = num; m >= numMin_; --m) {
    const std::vector<NewUrlElement> list =
        m == num ? candidates : series_.newUrlElementsGenerate(m);
    if (list.empty()) return;  // every number has none then
    const std::vector<std::string>& urls = urlTexts(m, list);
    for (size_t k = m == num ? index : 0; k < list.size(); ++k) {
      const Entry* entry = pair(m, urls[k]);
      if (entry == nullptr) {
        // With maxInFlight_ 4 and maxKept_ 8, holding 6 bodies leaves room for 2 requests.
        if (inFlight() >= maxInFlight_ || withBody() + inFlight() >= maxKept_) return;
        const Url url = series_.newUrl(list[k]);
        entries_.push_back({m, urls[k], downloader_.submit(url, spillDir_), false, {}, nullptr, {}});
        paired.push_back(true);
        break;
      }
      // An answer still pending or without an error is taken to settle this number, so the loop
      // goes on to the next one down.
      if (!entry->done || !entry->error) break;
    }
    if (m == numMin_) break;  // keeps --m from passing below INT64_MIN
  }
}

void Lookahead::dropStale(std::int64_t num, const std::vector<NewUrlElement>& candidates,
                          size_t index) {
  urlCache_.erase(urlCache_.upper_bound(num), urlCache_.end());
  const std::vector<std::string>& current = urlTexts(num, candidates);
  const auto stale = [&](const Entry& entry) {
    if (entry.num > num) return true;
    if (entry.num == num) {
      // Spellings before index are behind the walk already, so answers for them are dropped.
      return std::find(current.begin() + static_cast<std::ptrdiff_t>(index), current.end(),
                       entry.url) == current.end();
    }
    const std::vector<std::string>& urls =
        urlTexts(entry.num, series_.newUrlElementsGenerate(entry.num));
    return std::find(urls.begin(), urls.end(), entry.url) == urls.end();
  };
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    if (!stale(*entry)) {
      ++entry;
      continue;
    }
    if (!entry->done) downloader_.cancel(entry->ticket);
    entry = entries_.erase(entry);
  }
}

const std::vector<std::string>& Lookahead::urlTexts(std::int64_t num,
                                                    const std::vector<NewUrlElement>& list) {
  CachedUrls& cached = urlCache_[num];
  // The size check rebuilds a list left half filled when newUrl() threw.
  if (cached.elements != list || cached.urls.size() != list.size()) {
    cached.elements = list;
    cached.urls.clear();
    for (const NewUrlElement& element : list) {
      cached.urls.push_back(series_.newUrl(element).text());
    }
  }
  return cached.urls;
}

bool Lookahead::receiveOne() {
  std::optional<Downloader::Completion> completion = downloader_.waitNext();
  if (!completion) return false;
  auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return !e.done && e.ticket == completion->ticket;
  });
  if (entry == entries_.end()) return true;  // dropped meanwhile
  // Set before abortAll(), which would otherwise cancel and erase this entry too.
  entry->done = true;
  if (completion->rateLimited) {
    // The server asks to slow down: this request goes on alone when the
    // walk reaches it, as do all later ones.
    entry->rateLimited = std::move(*completion);
    abortAll();
    oneAtATime_ = true;
    return true;
  }
  entry->body = std::move(completion->body);
  entry->error = completion->error;
  return true;
}

void Lookahead::abortAll() {
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    if (entry->done) {
      ++entry;
      continue;
    }
    downloader_.cancel(entry->ticket);
    entry = entries_.erase(entry);
  }
}

// Failures and rate-limited answers hold no body, so they do not use up this room.
size_t Lookahead::withBody() const {
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                           [](const Entry& e) { return e.body.has_value(); }));
}

size_t Lookahead::inFlight() const {
  return static_cast<size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.done; }));
}

}  // namespace tovrin
