/*
 * Collects a body chunk by chunk, in memory until the size limit or the budget stops it, then in a
 * temporary file for the rest. The order is reset, optionally expect, append for each chunk, then
 * take. Once file_ is set, later chunks go straight to it.
 */
#include "net/body_buffer.h"

#include <algorithm>
#include <utility>

#include "net/markup_sniff.h"

namespace tovrin {

void BodyBuffer::reset(const std::filesystem::path& spillDir, MemoryBudget& budget) {
  spillDir_ = spillDir;
  bytes_ = Bytes();
  memory_ = budget.lease();
  file_.reset();
  size_ = 0;
  head_.clear();
}

void BodyBuffer::expect(std::int64_t announced) {
  if (announced > kInMemoryLimit || (announced > 0 && !roomFor(announced))) spill();
}

// size_ grows first, so the limit and the budget are checked against the total including this
// chunk.
void BodyBuffer::append(const char* data, size_t length) {
  size_ += static_cast<std::int64_t>(length);
  if (head_.size() < kMarkupSniffBytes) {
    head_.append(data, std::min(length, kMarkupSniffBytes - head_.size()));
  }
  const auto* begin = reinterpret_cast<const std::uint8_t*>(data);
  if (!file_ && size_ <= kInMemoryLimit && roomFor(size_)) {
    bytes_.insert(bytes_.end(), begin, begin + length);
    return;
  }
  spill();
  file_->append({begin, length});
}

// Callers pass at most kInMemoryLimit, so the cap never falls below `size`: 5 MiB held doubles to
// 10 and is cut to 8.
bool BodyBuffer::roomFor(std::int64_t size) {
  if (static_cast<size_t>(size) <= bytes_.capacity()) return true;
  // Grows as the vector would, so the budget covers what is really taken.
  const std::int64_t capacity =
      std::min(std::max(size, 2 * static_cast<std::int64_t>(bytes_.capacity())), kInMemoryLimit);
  if (!memory_.growTo(capacity)) return false;
  bytes_.reserve(static_cast<size_t>(capacity));
  return true;
}

// Moves what is held in memory into the file, opening it first if needed.
void BodyBuffer::spill() {
  if (file_) return;
  file_.emplace(spillDir_);
  file_->append(bytes_);
  bytes_ = Bytes();
  memory_.release();
}

DownloadedBody BodyBuffer::take(std::string contentType) {
  // A moved-from optional still counts as filled and size_ keeps its value, so reset must come
  // before the next body.
  return DownloadedBody{std::move(bytes_), std::move(file_), size_, std::move(contentType),
                        std::move(memory_)};
}

}  // namespace tovrin
