// A series' failure counts, and the reasons its numbers failed to download
// with how often each came up.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tovrin {

struct FailureQty {
  std::int64_t downloadFailureQty = 0;
  std::int64_t downloadFileWriteErrorQty = 0;
  std::int64_t downloadedFileConvertErrorQty = 0;
};

class FailureTally {
 public:
  using ReasonCounts = std::vector<std::pair<std::string, std::int64_t>>;

  // A number none of whose spellings downloaded.
  void downloadFailed() { ++qty_.downloadFailureQty; }
  // Counts the reason a number's last spelling failed.
  void downloadFailureReasonCount(const std::string& reason);
  void writeFailed() { ++qty_.downloadFileWriteErrorQty; }
  void convertFailed(std::int64_t qty) { qty_.downloadedFileConvertErrorQty += qty; }

  const FailureQty& qty() const { return qty_; }
  // Each reason counted since the last call, with its count, in the order
  // first seen; counting starts afresh.
  ReasonCounts reasonsTake();

 private:
  FailureQty qty_;
  ReasonCounts reasons_;
};

}  // namespace tovrin
