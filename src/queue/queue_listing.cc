#include "queue/queue_listing.h"

#include <cerrno>

#include "fileio/liveness_lock.h"
#include "fileio/locked_file.h"
#include "queue/work_queue.h"

namespace tovrin {
namespace {

// Whether the run the record names still works. Under the file's lock no
// run takes or gives up the role, so taking the liveness lock for a moment
// misleads nobody; where the filesystem has no such locks, the recorded
// identity decides.
bool workerAlive(const std::filesystem::path& queueFile, const QueueData& stored) {
  if (stored.worker != QueueData::Worker::acquired) return false;
  try {
    return !LivenessLock::tryTake(queueFile).has_value();
  } catch (const LivenessLockError&) {
    return stored.workerIdentity && isRunning(*stored.workerIdentity);
  }
}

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
