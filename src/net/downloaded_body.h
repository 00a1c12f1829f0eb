// The non-empty body of a 2xx answer, in memory or in an unnamed file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/memory_budget.h"
#include "platform/temp_file.h"
#include "text/bytes.h"

namespace tovrin {

struct DownloadedBody {
  Bytes bytes;                   // the whole body when `file` is empty
  std::optional<TempFile> file;  // the whole body when past the in-memory limit
  std::int64_t size = 0;
  std::string contentType;  // as the server sent it; "" when absent
  MemoryBudget::Lease memory;  // the room `bytes` takes in the downloader's budget
};

}  // namespace tovrin
