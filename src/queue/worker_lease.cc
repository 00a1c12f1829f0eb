/*
 * Both functions try the queue file's liveness lock first and turn to the recorded identity only
 * when that attempt throws LivenessLockError.
 */
#include "queue/worker_lease.h"

#include "platform/process_identity.h"

namespace tovrin {

bool workerEnded(const std::filesystem::path& queueFile, const QueueData& stored,
                 std::optional<LivenessLock>& lock) {
  try {
    lock = LivenessLock::tryTake(queueFile);
    return lock.has_value();
  } catch (const LivenessLockError&) {
    return stored.worker == QueueData::Worker::not_acquired ||
           (stored.workerIdentity && !isRunning(*stored.workerIdentity));
  }
}

bool workerAlive(const std::filesystem::path& queueFile, const QueueData& stored) {
  if (stored.worker != QueueData::Worker::acquired) return false;
  try {
    // The lock is held only by this expression's temporary, so asking never keeps the lease.
    return !LivenessLock::tryTake(queueFile).has_value();
  } catch (const LivenessLockError&) {
    return stored.workerIdentity && isRunning(*stored.workerIdentity);
  }
}

}  // namespace tovrin
