#include "queue/queue_listing.h"

#include "fileio/fd_flock_manager.h"
#include "fileio/liveness_lock.h"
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
  } catch (const LivenessLock::MyError&) {
    return stored.workerIdentity && isRunning(*stored.workerIdentity);
  }
}

}  // namespace

QueueListing queueListing(const std::filesystem::path& queueFile) {
  auto file = FdFlockManager::openExistingWithFlock(queueFile);
  if (!file) return {};
  try {
    const Bytes bytes = FdFlockManager::readFd(file->fd);
    QueueListing listing;
    if (!bytes.empty()) {
      QueueData stored = queueDataDecode(toString(bytes));
      listing.waiting = std::move(stored.webImgUrls);
      if (workerAlive(queueFile, stored)) {
        listing.worker = QueueListing::Worker{
            stored.workerIdentity ? std::optional(stored.workerIdentity->pid) : std::nullopt,
            stored.inProgress};
      }
    }
    file->unLockAndclose();
    return listing;
  } catch (...) {
    file->unLockAndclose();
    throw;
  }
}

}  // namespace tovrin
