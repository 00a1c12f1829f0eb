// A lock that says "this process still runs": an open-file-description
// lock on one byte far past the end of a file, held from when it is taken
// until it is released or the process ends in any way (the kernel drops it
// then, also after SIGKILL). Other processes test it by trying to take it.
// It does not interact with the whole-file flock of LockedFile, and it
// works across PID namespaces, where process ids do not.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/error.h"

namespace tovrin {

// The liveness lock file cannot be opened, or its filesystem has no such locks.
class LivenessLockError : public Error {
 public:
  using Case = ErrorCase;
  // `kind`: openError or lockError.
  LivenessLockError(Case kind, int err);
  int err;
};

class LivenessLock {
 public:
  // Opens `path` and tries the lock without waiting. Returns the held lock,
  // or nothing when another process holds it. Throws LivenessLockError.
  static std::optional<LivenessLock> tryTake(const std::filesystem::path& path);

  LivenessLock(LivenessLock&& other) noexcept;
  LivenessLock& operator=(LivenessLock&& other) noexcept;
  LivenessLock(const LivenessLock&) = delete;
  LivenessLock& operator=(const LivenessLock&) = delete;
  ~LivenessLock();  // releases

  // Gives the lock up now; a later call does nothing.
  void release();

 private:
  explicit LivenessLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tovrin
