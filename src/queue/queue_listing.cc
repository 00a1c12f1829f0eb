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

}  // namespace

QueueListing queueListing(const std::filesystem::path& queueFile) {
  std::optional<LockedFile> file = openIfPresent(queueFile);
  QueueListing listing;
  if (!file) return listing;
  const Bytes bytes = file->read();
  if (bytes.empty()) return listing;
  QueueData stored = queueDataDecode(toString(bytes));
  listing.waiting = std::move(stored.webImgUrls);
  if (workerAlive(queueFile, stored)) {
    listing.worker = QueueListing::Worker{
        stored.workerIdentity ? std::optional(stored.workerIdentity->pid) : std::nullopt,
        stored.inProgress};
  }
  return listing;
}

}  // namespace tovrin
