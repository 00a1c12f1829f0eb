// The body of one answer as it arrives: in memory while small, streamed into
// an unnamed temporary file once past the in-memory limit (or from its first
// byte when its announced length is past it).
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

  // Empties the buffer for a new body whose file, if any, goes into `spillDir`.
  void reset(const std::filesystem::path& spillDir);
  // The length the server announced (a hint only; -1 when unknown). Throws
  // TempFile::MyError.
  void expect(std::int64_t announced);
  // Throws TempFile::MyError and std::bad_alloc.
  void append(const char* data, size_t length);

  std::int64_t size() const { return size_; }
  // The body's first bytes, enough to sniff it.
  std::string_view head() const { return head_; }
  DownloadedBody take(std::string contentType);

 private:
  void spill();

  std::filesystem::path spillDir_;
  Bytes bytes_;
  std::optional<TempFile> file_;
  std::int64_t size_ = 0;
  std::string head_;
};

}  // namespace tovrin
