// Whether the worker a queue record names still runs. Its liveness lock
// decides; where the filesystem has no such locks, the recorded identity
// (QueueData::workerIdentity) decides instead, so that identity is what
// keeps a second run from taking the role there.
#pragma once

#include <filesystem>
#include <optional>

#include "fileio/liveness_lock.h"
#include "queue/queue_record.h"

namespace tovrin {

// For a run that would take the role: whether the worker named in `stored`
// has ended. Free means ended, and `lock` then holds the lease for this
// run. Without liveness locks, a record with no worker has ended, and one
// whose worker has no identity is taken to live.
bool workerEnded(const std::filesystem::path& queueFile, const QueueData& stored,
                 std::optional<LivenessLock>& lock);

// For a reader of the record (the listing): whether the worker it names
// still works. The lease is taken only for a moment, under the file's lock,
// where no run takes or gives up the role, so this misleads nobody. Without
// liveness locks, a worker with no identity is not shown as working.
bool workerAlive(const std::filesystem::path& queueFile, const QueueData& stored);

}  // namespace tovrin
