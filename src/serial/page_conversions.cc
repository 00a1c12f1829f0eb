#include "serial/page_conversions.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "catalogue/messages.h"
#include "threads/ordered_pool.h"
#include "platform/timeline.h"
#include "platform/verbose_trace.h"
#include "serial/series_file.h"

namespace tovrin {
namespace fs = std::filesystem;
namespace {

// A page's row on the timeline, by its key (its address, or its file).
timeline::Track pageTrack(const std::string& key) {
  return {"conversion", std::hash<std::string>()(key)};
}

// A page's span on the timeline opens as it is queued, with its wait for a
// thread.
void traceQueued(const std::string& key) {
  timeline::begin(pageTrack(key), "conversion", {{"page", key}});
  timeline::begin(pageTrack(key), "waiting for a thread");
}

}  // namespace

PageConversions::PageConversions(unsigned threadQty, ImgFormat target, Conversion conversion,
                                 std::int64_t budgetBytes, std::function<bool()> stopRequested,
                                 std::function<std::int64_t()> receiving)
    : threadQty_(std::max(threadQty, 1u)),
      target_(target),
      conversion_(std::move(conversion)),
      stopRequested_(std::move(stopRequested)),
      receiving_(std::move(receiving)),
      budgetBytes_(budgetBytes),
      bodiesBudget_(budgetBytes) {
  for (unsigned t = 0; t < threadQty_; ++t) threads_.emplace_back([this] { convertLoop(); });
}

PageConversions::~PageConversions() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    queued_.clear();
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

PageConversions::Outcome PageConversions::convert(const fs::path& file, ImgFormat target,
                                                  const Conversion& conversion) {
  // The failures are those of the reading, format and conversion steps, in that order.
  Bytes data;
  try {
    data = seriesFileRead(file);
  } catch (const std::exception& e) {
    return {std::nullopt, logText::kConvertOpenFailed + std::string(e.what())};
  }
  const std::optional<ImgFormat> source = ImgDataFormatConverter::extToImgFormat(extensionOf(file));
  if (!source) return {std::nullopt, logText::kSourceFormatUndecided};
  return convert(std::move(data), *source, target, conversion);
}

PageConversions::Outcome PageConversions::convert(Bytes&& data, ImgFormat source,
                                                  ImgFormat target, const Conversion& conversion) {
  try {
    return {conversion(std::move(data), source, target), ""};
  } catch (const std::exception& e) {
    return {std::nullopt, logText::kConvertFailed + std::string(e.what())};
  }
}

void PageConversions::queue(Job&& job) {
  if (timelineOn()) traceQueued(job.key);
  queuedInWalk_.insert(job.key);
  queued_.push_back(std::move(job));
  changed_.notify_all();
}

bool PageConversions::queued(const std::string& key) const {
  return std::any_of(queued_.begin(), queued_.end(), [&](const Job& job) { return job.key == key; });
}

bool PageConversions::known(const std::string& key) const {
  return converting_.contains(key) || kept_.contains(key) || queued(key);
}

void PageConversions::addBody(const std::string& url, ImgFormat source, const Bytes& body) {
  std::lock_guard lock(mutex_);
  if (known(url)) {
    // Asked again, its body may differ: the saved file is what converts.
    twice_.insert(url);
    return;
  }
  if (ordered_ || ending_) return;
  MemoryBudget::Lease memory = bodiesBudget_.lease();
  if (!memory.growTo(static_cast<std::int64_t>(body.size()))) return;
  queue(Job{url, body, source, {}, std::move(memory)});
}

void PageConversions::saved(const std::string& url, const fs::path& file) {
  std::lock_guard lock(mutex_);
  if (known(url) && !twice_.contains(url)) {
    keyOfFile_[file] = url;
    return;
  }
  if (ordered_ || ending_) return;
  keyOfFile_[file] = file.string();
  queue(Job{file.string(), std::nullopt, {}, file, {}});
}

void PageConversions::convertInOrder(const std::vector<fs::path>& files) {
  std::lock_guard lock(mutex_);
  ordered_ = true;
  std::map<std::string, Job> waiting;
  for (Job& job : queued_) waiting.emplace(job.key, std::move(job));
  queued_.clear();
  std::set<std::string> wanted;
  for (const fs::path& file : files) {
    auto key = keyOfFile_.find(file);
    if (key == keyOfFile_.end()) key = keyOfFile_.emplace(file, file.string()).first;
    wanted.insert(key->second);
    if (const auto job = waiting.find(key->second); job != waiting.end()) {
      queued_.push_back(std::move(job->second));
      waiting.erase(job);
    } else if (!converting_.contains(key->second) && !kept_.contains(key->second)) {
      if (timelineOn()) traceQueued(key->second);
      queued_.push_back(Job{key->second, std::nullopt, {}, file, {}});
    }
  }
  // Outcomes no file of the series takes give their room back.
  for (auto kept = kept_.begin(); kept != kept_.end();) {
    if (wanted.contains(kept->first)) {
      ++kept;
      continue;
    }
    if (kept->second.converted) keptBytes_ -= static_cast<std::int64_t>(kept->second.converted->size());
    kept = kept_.erase(kept);
  }
  wanted_ = std::move(wanted);
  changed_.notify_all();
}

std::optional<PageConversions::Outcome> PageConversions::take(const fs::path& file) {
  std::unique_lock lock(mutex_);
  const auto key = keyOfFile_.find(file);
  if (key == keyOfFile_.end()) return std::nullopt;
  awaited_ = key->second;
  changed_.notify_all();  // it may start past the budget
  const timeline::Scope waiting("waiting for the page");
  while (converting_.contains(key->second) || queued(key->second)) {
    // A stop is looked at while a long page converts, too.
    if (stopRequested_ && stopRequested_()) break;
    changed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  awaited_.clear();
  const auto found = kept_.find(key->second);
  if (found == kept_.end() || converting_.contains(key->second)) return std::nullopt;
  if (queuedInWalk_.contains(key->second)) verboseTrace(fillIn(trace::kConvertedDuringWalk, {file.string()}));
  if (timelineOn()) timeline::mark("taken", {{"page", key->second}, {"file", file.string()}});
  Outcome outcome = std::move(found->second);
  kept_.erase(found);
  if (outcome.converted) keptBytes_ -= static_cast<std::int64_t>(outcome.converted->size());
  changed_.notify_all();  // its room is free
  return outcome;
}

bool PageConversions::mayStart() const {
  const std::int64_t held = keptBytes_ + (receiving_ ? receiving_() : 0);
  return held < budgetBytes_ || (ordered_ && queued_.front().key == awaited_);
}

void PageConversions::convertLoop() {
  if (timelineOn()) timeline::nameThread("conversion thread");
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return ending_ || (!queued_.empty() && mayStart()); });
    if (ending_) break;
    if (stopRequested_ && stopRequested_()) {
      // The run stops: whoever waits for a page is told at once.
      queued_.clear();
      changed_.notify_all();
      continue;
    }
    Job job = std::move(queued_.front());
    queued_.pop_front();
    converting_.insert(job.key);
    // With fewer pages at hand than threads, a core would idle: the page
    // uses the encoder's own threads, during the walk as after it.
    const size_t left = queued_.size() + converting_.size();
    lock.unlock();
    if (timelineOn()) {
      timeline::end(pageTrack(job.key), "waiting for a thread");
      timeline::begin(pageTrack(job.key), "converting");
    }
    Outcome outcome;
    {
      const ItemsLeftScope scope(threadQty_, left);
      outcome = job.body ? convert(std::move(*job.body), job.source, target_, conversion_)
                         : convert(job.file, target_, conversion_);
    }
    if (timelineOn()) {
      const std::string result = outcome.converted ? "converted" : outcome.failure;
      timeline::end(pageTrack(job.key), "converting");
      timeline::end(pageTrack(job.key), "conversion", {{"outcome", result}});
    }
    lock.lock();
    converting_.erase(job.key);
    job.memory.release();  // the body's copy is gone
    if (!ordered_ || wanted_.contains(job.key)) {
      if (outcome.converted) keptBytes_ += static_cast<std::int64_t>(outcome.converted->size());
      kept_.emplace(job.key, std::move(outcome));
    }
    changed_.notify_all();  // a take() may wait for it
  }
}

}  // namespace tovrin
