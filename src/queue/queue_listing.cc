#include "queue/queue_listing.h"

#include <cerrno>

#include "fileio/locked_file.h"
#include "queue/queue_record.h"
#include "queue/worker_lease.h"

namespace tovrin {
namespace {

// The file under its shared lock, or nothing when there is none.
std::optional<LockedFile> openIfPresent(const std::filesystem::path& queueFile) {
  try {
    return LockedFile::open(queueFile, LockedFile::Mode::read);
  } catch (const LockedFileError& e) {
    if (e.kind == LockedFileError::Case::fileDescriptorOpenError && e.err == ENOENT) {
      return std::nullopt;
    }
    throw;
  }
}

// The record, read under the shared lock; nothing for no file or an empty one.
std::optional<QueueData> storedRecord(const std::filesystem::path& queueFile) {
  std::optional<LockedFile> file = openIfPresent(queueFile);
  if (!file) return std::nullopt;
  const Bytes bytes = file->read();
  if (bytes.empty()) return std::nullopt;
  return queueDataDecode(toString(bytes));
}

}  // namespace

QueueListing queueListing(const std::filesystem::path& queueFile) {
  std::optional<QueueData> record = storedRecord(queueFile);
  QueueListing listing;
  if (!record) return listing;
  QueueData& stored = *record;
  listing.waiting = std::move(stored.webImgUrls);
  if (workerAlive(queueFile, stored)) {
    listing.worker = QueueListing::Worker{
        stored.workerIdentity ? std::optional(stored.workerIdentity->pid) : std::nullopt,
        stored.inProgress};
  }
  return listing;
}

std::size_t queueWaitingQty(const std::filesystem::path& queueFile) {
  const std::optional<QueueData> stored = storedRecord(queueFile);
  return stored ? stored->webImgUrls.size() : 0;
}

}  // namespace tovrin
