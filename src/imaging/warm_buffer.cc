#include <utility>

#include "imaging/codecs.h"

namespace tovrin {
namespace {

// The buffer this thread gave back last; the largest is kept, up to the
// planes and stored chroma of a 24-megapixel photograph. A bigger picture
// is rare, and a thread that goes on to other work (the one that also
// downloads, when the pass runs on it) should not hold hundreds of MB.
constexpr size_t kMaxKept = size_t{64} << 20;
thread_local PixelBytes spare;

}  // namespace

WarmBuffer::WarmBuffer(size_t size) : bytes_(std::move(spare)) {
  spare = PixelBytes();
  bytes_.clear();       // nothing to copy should it have to grow
  bytes_.resize(size);  // within its capacity: no allocation, no writes
}

WarmBuffer::~WarmBuffer() {
  if (bytes_.capacity() > spare.capacity() && bytes_.capacity() <= kMaxKept)
    spare = std::move(bytes_);
}

WarmBuffer::WarmBuffer(WarmBuffer&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.bytes_ = PixelBytes();
}

}  // namespace tovrin
