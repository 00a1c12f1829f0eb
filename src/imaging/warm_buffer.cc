#include <utility>

#include "imaging/codecs.h"

namespace tovrin {
namespace {

// The buffer this thread gave back last; the largest is kept.
thread_local PixelBytes spare;

}  // namespace

WarmBuffer::WarmBuffer(size_t size) : bytes_(std::move(spare)) {
  spare = PixelBytes();
  bytes_.clear();       // nothing to copy should it have to grow
  bytes_.resize(size);  // within its capacity: no allocation, no writes
}

WarmBuffer::~WarmBuffer() {
  if (bytes_.capacity() > spare.capacity()) spare = std::move(bytes_);
}

WarmBuffer::WarmBuffer(WarmBuffer&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.bytes_ = PixelBytes();
}

}  // namespace tovrin
