#include "serial/page_conversions.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "catalogue/messages.h"
#include "platform/timeline.h"
#include "platform/verbose_trace.h"
#include "serial/series_file.h"

namespace tovrin {
namespace fs = std::filesystem;
namespace {

// A page's row on the timeline, by its saved file.
timeline::Track pageTrack(const fs::path& file) {
  return {"conversion", std::hash<std::string>()(file.string())};
}

// A page's span on the timeline opens as it is queued, with its wait for a
// thread.
void traceQueued(const fs::path& file) {
  timeline::begin(pageTrack(file), "conversion", {{"page", file.string()}});
  timeline::begin(pageTrack(file), "waiting for a thread");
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
      bytesBudget_(budgetBytes) {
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

PageConversions::Outcome PageConversions::convert(const fs::path& file,
                                                  std::optional<Bytes> bytes, ImgFormat target,
                                                  const Conversion& conversion, bool spareCores) {
  // The failures are those of the reading, format and conversion steps, in that order.
  if (!bytes) {
    try {
      bytes = seriesFileRead(file);
    } catch (const std::exception& e) {
      return {std::nullopt, logText::kConvertOpenFailed + std::string(e.what())};
    }
  }
  const std::optional<ImgFormat> source = ImgDataFormatConverter::extToImgFormat(extensionOf(file));
  if (!source) return {std::nullopt, logText::kSourceFormatUndecided};
  try {
    return {conversion(std::move(*bytes), *source, target, spareCores), ""};
  } catch (const std::exception& e) {
    return {std::nullopt, logText::kConvertFailed + std::string(e.what())};
  }
}

void PageConversions::queue(Job&& job) {
  if (timelineOn()) traceQueued(job.file);
  queuedInWalk_.insert(job.file);
  queued_.push_back(std::move(job));
  changed_.notify_all();
}

bool PageConversions::queued(const fs::path& file) const {
  return std::any_of(queued_.begin(), queued_.end(),
                     [&](const Job& job) { return job.file == file; });
}

bool PageConversions::known(const fs::path& file) const {
  return converting_.contains(file) || kept_.contains(file) || queued(file);
}

void PageConversions::add(const fs::path& file, std::optional<Bytes> bytes) {
  std::lock_guard lock(mutex_);
  if (ordered_ || ending_ || known(file)) return;
  MemoryBudget::Lease memory = bytesBudget_.lease();
  // Without room for its bytes, the page is read back from its file.
  if (bytes && !memory.growTo(static_cast<std::int64_t>(bytes->size()))) bytes.reset();
  queue(Job{file, std::move(bytes), std::move(memory)});
}

void PageConversions::convertInOrder(const std::vector<fs::path>& files) {
  std::lock_guard lock(mutex_);
  ordered_ = true;
  std::map<fs::path, Job> waiting;
  for (Job& job : queued_) waiting.emplace(job.file, std::move(job));
  queued_.clear();
  std::set<fs::path> wanted;
  for (const fs::path& file : files) {
    wanted.insert(file);
    if (const auto job = waiting.find(file); job != waiting.end()) {
      queued_.push_back(std::move(job->second));
      waiting.erase(job);
    } else if (!converting_.contains(file) && !kept_.contains(file)) {
      if (timelineOn()) traceQueued(file);
      queued_.push_back(Job{file, std::nullopt, {}});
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
  if (!known(file)) return std::nullopt;
  awaited_ = file;
  changed_.notify_all();  // it may start past the budget
  const timeline::Scope waiting("waiting for the page");
  while (converting_.contains(file) || queued(file)) {
    // A stop is looked at while a long page converts, too.
    if (stopRequested_ && stopRequested_()) break;
    changed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  awaited_.clear();
  const auto found = kept_.find(file);
  if (found == kept_.end() || converting_.contains(file)) return std::nullopt;
  if (queuedInWalk_.contains(file)) {
    verboseTrace(fillIn(trace::kConvertedDuringWalk, {file.string()}));
  }
  if (timelineOn()) timeline::mark("taken", {{"file", file.string()}});
  Outcome outcome = std::move(found->second);
  kept_.erase(found);
  if (outcome.converted) keptBytes_ -= static_cast<std::int64_t>(outcome.converted->size());
  changed_.notify_all();  // its room is free
  return outcome;
}

bool PageConversions::mayStart() const {
  const std::int64_t held = keptBytes_ + (receiving_ ? receiving_() : 0);
  return held < budgetBytes_ || (ordered_ && queued_.front().file == awaited_);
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
    converting_.insert(job.file);
    // With fewer pages at hand than threads, a core would idle: the page
    // uses the encoder's own threads, during the walk as after it.
    const bool spareCores = coresSpare(threadQty_, queued_.size() + converting_.size());
    lock.unlock();
    if (timelineOn()) {
      timeline::end(pageTrack(job.file), "waiting for a thread");
      timeline::begin(pageTrack(job.file), "converting");
    }
    Outcome outcome = convert(job.file, std::move(job.bytes), target_, conversion_, spareCores);
    if (timelineOn()) {
      const std::string result = outcome.converted ? "converted" : outcome.failure;
      timeline::end(pageTrack(job.file), "converting");
      timeline::end(pageTrack(job.file), "conversion", {{"outcome", result}});
    }
    lock.lock();
    converting_.erase(job.file);
    job.memory.release();  // the bytes are gone
    if (!ordered_ || wanted_.contains(job.file)) {
      if (outcome.converted) keptBytes_ += static_cast<std::int64_t>(outcome.converted->size());
      kept_.emplace(job.file, std::move(outcome));
    }
    changed_.notify_all();  // a take() may wait for it
  }
}

}  // namespace tovrin
