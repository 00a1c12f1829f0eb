// The body of one answer as it arrives: in memory while small and while the
// memory budget has room for it, else streamed into an unnamed temporary
// file (from its first byte when its announced length is past the limit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "net/downloaded_body.h"

namespace tovrin {

class BodyBuffer {
 public:
  // Bodies up to this size stay in memory.
  static constexpr std::int64_t kInMemoryLimit = std::int64_t{8} << 20;

  // Empties the buffer for a new body whose file, if any, goes into
  // `spillDir`, and whose bytes in memory take room in `budget`.
  void reset(const std::filesystem::path& spillDir, MemoryBudget& budget);
  // The length the server announced (a hint only; -1 when unknown): room
  // for it is taken at once. Throws TempFile::MyError.
  void expect(std::int64_t announced);
  // Throws TempFile::MyError and std::bad_alloc.
  void append(const char* data, size_t length);

  std::int64_t size() const { return size_; }
  // The body's first bytes, enough to sniff it.
  std::string_view head() const { return head_; }
  DownloadedBody take(std::string contentType);

 private:
  // True when the bytes in memory may grow to `size`.
  bool roomFor(std::int64_t size);
  void spill();

  std::filesystem::path spillDir_;
  Bytes bytes_;
  MemoryBudget::Lease memory_;  // covers bytes_'s capacity
  std::optional<TempFile> file_;
  std::int64_t size_ = 0;
  std::string head_;
};

}  // namespace tovrin
