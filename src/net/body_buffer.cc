#include "net/body_buffer.h"

#include <algorithm>
#include <utility>

#include "net/markup_sniff.h"

namespace tovrin {

void BodyBuffer::reset(const std::filesystem::path& spillDir) {
  spillDir_ = spillDir;
  bytes_ = Bytes();
  file_.reset();
  size_ = 0;
  head_.clear();
}

void BodyBuffer::expect(std::int64_t announced) {
  if (announced > kInMemoryLimit) {
    spill();
  } else if (announced > 0) {
    bytes_.reserve(static_cast<size_t>(announced));
  }
}

void BodyBuffer::append(const char* data, size_t length) {
  size_ += static_cast<std::int64_t>(length);
  if (head_.size() < kMarkupSniffBytes) {
    head_.append(data, std::min(length, kMarkupSniffBytes - head_.size()));
  }
  const auto* begin = reinterpret_cast<const std::uint8_t*>(data);
  if (!file_ && size_ <= kInMemoryLimit) {
    bytes_.insert(bytes_.end(), begin, begin + length);
    return;
  }
  spill();
  file_->append({begin, length});
}

// Moves what is held in memory into the file, opening it first if needed.
void BodyBuffer::spill() {
  if (file_) return;
  file_.emplace(spillDir_);
  file_->append(bytes_);
  bytes_ = Bytes();
}

DownloadedBody BodyBuffer::take(std::string contentType) {
  return DownloadedBody{std::move(bytes_), std::move(file_), size_, std::move(contentType)};
}

}  // namespace tovrin
