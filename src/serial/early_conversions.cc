#include "serial/early_conversions.h"

#include <algorithm>
#include <utility>

#include "platform/messages.h"
#include "platform/verbose_trace.h"

namespace tovrin {
namespace fs = std::filesystem;

EarlyConversions::EarlyConversions(unsigned threadQty, ConversionPass::ImgFormat target,
                                   ConversionPass::Conversion conversion, std::int64_t budgetBytes)
    : target_(target),
      conversion_(std::move(conversion)),
      budget_(budgetBytes) {
  for (unsigned t = 0; t < std::max(threadQty, 1u); ++t) threads_.emplace_back([this] { convertLoop(); });
}

EarlyConversions::~EarlyConversions() { finish(); }

void EarlyConversions::add(const fs::path& file) {
  {
    std::lock_guard lock(mutex_);
    if (finished_ || full_) return;
    queued_.push_back(file);
  }
  changed_.notify_one();
}

void EarlyConversions::stop() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    queued_.clear();
  }
  changed_.notify_all();
}

void EarlyConversions::finish() {
  stop();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

std::optional<ConversionPass::Outcome> EarlyConversions::take(const fs::path& file) {
  std::lock_guard lock(mutex_);
  const auto found = kept_.find(file);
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
    const fs::path file = std::move(queued_.front());
    queued_.pop_front();
    lock.unlock();
    ConversionPass::Outcome outcome = ConversionPass::convert(file, target_, conversion_);
    lock.lock();
    MemoryBudget::Lease memory = budget_.lease();
    if (!memory.growTo(outcome.converted ? static_cast<std::int64_t>(outcome.converted->size())
                                         : 0)) {
      // Kept no more: this page and the ones after it wait for the pass.
      full_ = true;
      queued_.clear();
      changed_.notify_all();
      break;
    }
    kept_.emplace(file, Kept{std::move(outcome), std::move(memory)});
  }
}

}  // namespace tovrin
