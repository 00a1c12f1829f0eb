/*
 * Converts pages on worker threads while later ones are still arriving, and hands each result over
 * once. addBody() and saved() put jobs in queued_, convertLoop() moves each job's key through
 * converting_ to kept_, and take() finds it there through keyOfFile_. A key is the page's URL when
 * its body was queued, or the file's path when the saved file was. These collections share mutex_,
 * and changed_ wakes both idle workers and a waiting take().
 */
#include "serial/early_conversions.h"

#include <algorithm>
#include <utility>

#include "catalogue/messages.h"
#include "platform/verbose_trace.h"
#include "threads/ordered_pool.h"

namespace tovrin {
namespace fs = std::filesystem;

EarlyConversions::EarlyConversions(unsigned threadQty, ConversionPass::ImgFormat target,
                                   ConversionPass::Conversion conversion, std::int64_t budgetBytes,
                                   std::function<bool()> stopRequested)
    : threadQty_(std::max(threadQty, 1u)),
      target_(target),
      conversion_(std::move(conversion)),
      stopRequested_(std::move(stopRequested)),
      budget_(budgetBytes),
      bodiesBudget_(budgetBytes) {
  // The threads start here, after the initialiser list, because convertLoop() reads the other
  // members at once.
  for (unsigned t = 0; t < threadQty_; ++t) threads_.emplace_back([this] { convertLoop(); });
}

EarlyConversions::~EarlyConversions() { finish(); }

// The caller holds mutex_. One wakeup is enough for one job as long as take() is not waiting too,
// which calling it after endIntake() ensures.
void EarlyConversions::queue(Job&& job) {
  queued_.push_back(std::move(job));
  changed_.notify_one();
}

bool EarlyConversions::queued(const std::string& key) const {
  return std::any_of(queued_.begin(), queued_.end(), [&](const Job& job) { return job.key == key; });
}

bool EarlyConversions::known(const std::string& key) const {
  return converting_.contains(key) || kept_.contains(key) || queued(key);
}

void EarlyConversions::addBody(const std::string& url, ConversionPass::ImgFormat source,
                               const Bytes& body) {
  std::lock_guard lock(mutex_);
  if (known(url)) {
    // Asked again, its body may differ: the saved file is what converts.
    twice_.insert(url);
    return;
  }
  if (intakeEnded_ || full_) return;
  MemoryBudget::Lease memory = bodiesBudget_.lease();
  if (!memory.growTo(static_cast<std::int64_t>(body.size()))) return;
  queue(Job{url, body, source, {}, std::move(memory)});
}

void EarlyConversions::saved(const std::string& url, const fs::path& file) {
  std::lock_guard lock(mutex_);
  // Checked before intakeEnded_, so a body queued in time still lends its outcome to a file saved
  // after the intake ended.
  if (known(url) && !twice_.contains(url)) {
    keyOfFile_[file] = url;
    return;
  }
  if (intakeEnded_ || full_) return;
  keyOfFile_[file] = file.string();
  queue(Job{file.string(), std::nullopt, {}, file, {}});
}

void EarlyConversions::endIntake() {
  std::lock_guard lock(mutex_);
  intakeEnded_ = true;
}

void EarlyConversions::finish() {
  {
    std::lock_guard lock(mutex_);
    intakeEnded_ = finished_ = true;
    queued_.clear();
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  // Emptied so that a second call, such as the destructor's, finds nothing to join; joining a
  // thread twice would throw.
  threads_.clear();
}

std::optional<ConversionPass::Outcome> EarlyConversions::take(const fs::path& file) {
  std::unique_lock lock(mutex_);
  const auto key = keyOfFile_.find(file);
  if (key == keyOfFile_.end()) return std::nullopt;
  // A job leaves queued_ and enters converting_ under one lock, so this wait never sees it between
  // the two.
  changed_.wait(lock, [&] { return !converting_.contains(key->second) && !queued(key->second); });
  const auto found = kept_.find(key->second);
  if (found == kept_.end()) return std::nullopt;
  verboseTrace(fillIn(trace::kConvertedDuringWalk, {file.string()}));
  ConversionPass::Outcome outcome = std::move(found->second.outcome);
  kept_.erase(found);  // its room goes back with it
  return outcome;
}

void EarlyConversions::convertLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return finished_ || full_ || !queued_.empty(); });
    if (finished_ || full_) break;
    // Called with mutex_ held, so it must not call back into this object.
    if (stopRequested_ && stopRequested_()) {
      // The run stops: whoever waits for a page is told at once.
      queued_.clear();
      changed_.notify_all();
      continue;
    }
    Job job = std::move(queued_.front());
    queued_.pop_front();
    converting_.insert(job.key);
    // This job is already in converting_, so with 4 threads, 1 page queued and 2 converting, left
    // is 3; before the intake ends it stays 4, as more pages may come.
    const size_t left = intakeEnded_ ? queued_.size() + converting_.size() : threadQty_;
    lock.unlock();
    ConversionPass::Outcome outcome;
    {
      const ItemsLeftScope scope(threadQty_, left);
      outcome = job.body
                    ? ConversionPass::convert(std::move(*job.body), job.source, target_, conversion_)
                    : ConversionPass::convert(job.file, target_, conversion_);
    }
    lock.lock();
    converting_.erase(job.key);
    changed_.notify_all();  // a take() may wait for it
    job.memory.release();  // the body's copy is gone
    MemoryBudget::Lease memory = budget_.lease();
    if (!memory.growTo(outcome.converted ? static_cast<std::int64_t>(outcome.converted->size())
                                         : 0)) {
      // Kept no more: this page and the ones after it wait for the pass.
      full_ = true;
      queued_.clear();
      changed_.notify_all();
      break;
    }
    kept_.emplace(job.key, Kept{std::move(outcome), std::move(memory)});
  }
}

}  // namespace tovrin
