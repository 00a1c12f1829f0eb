// Exclusive advisory whole-file locks (flock) on the files that concurrent
// runs share, with whole-file reads and replace-or-append writes on the
// locked descriptor. The caller holds the lock across a read-modify-write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/bytes.h"
#include "platform/error.h"

namespace tovrin {

class FdFlockManager {
 public:
  class MyError : public Error {
   public:
    enum class Case {
      fileDescriptorOpenError,
      flock_onFailure,
      fd_read_lseekError,
      fd_read_fstatError,
      fd_read_readFuncError,
      fd_read_byteNotGood,
      fd_write_lseekError,
      fd_write_ftruncateError,
      fd_write_writeFuncError,
      fd_write_byteNotGood,
      fd_write_writeFuncNotProcess,
      fd_write_fallocateError,  // the space for the write could not be reserved
    };
    // Cases carrying an errno.
    MyError(Case kind, int err);
    // The byteNotGood cases: expected and actual byte counts.
    MyError(Case kind, std::int64_t expected, std::int64_t actual);
    // fd_write_writeFuncNotProcess.
    explicit MyError(Case kind);

    Case kind;
    int err = 0;
    std::int64_t expected = 0;
    std::int64_t actual = 0;
  };

  struct FdFlockOpenResult {
    int fd;
    bool fileCreated;  // this very call created the file
    // flock(fd, LOCK_UN) then close(fd); call exactly once, on every path.
    std::function<void()> unLockAndclose;
  };

  // Opens (creating with 0600 if missing) and waits for the exclusive lock.
  // The open never blocks, and anything but a regular file at `path` (a
  // FIFO, a device) is refused as fileDescriptorOpenError(EINVAL). On a
  // throw nothing is left open.
  static FdFlockOpenResult openWithFlock(const std::filesystem::path& path);
  // The same for reading alone: opens read-only, never creates, and
  // returns nothing when no file is at `path`.
  static std::optional<FdFlockOpenResult> openExistingWithFlock(
      const std::filesystem::path& path);
  // The whole file, from offset 0 up to the size fstat reports.
  static Bytes readFd(int fd);
  // addMode true appends at the end; false replaces the whole contents.
  // Either way the space is reserved first, and a failed write leaves the
  // file as it was: an append is cut back, a replacement never leaves a
  // shorter or empty file.
  static void writeFd(int fd, const Bytes& data, bool addMode);
};

}  // namespace tovrin
