// The files that concurrent runs share, each used under an advisory
// whole-file lock (flock) held from the open until the LockedFile ends:
// whole-file reads, replacing writes and appends on the locked descriptor.
// Readers share the lock; a writer holds it alone across its whole
// read-modify-write. The descriptor is unlocked and closed exactly once, by
// the destructor, on every path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/error.h"
#include "text/bytes.h"

namespace tovrin {

// A failed call on a shared file: the step, and its errno or byte counts.
class LockedFileError : public Error {
 public:
  using Case = ErrorCase;
  // `kind`: fileDescriptorOpenError to fd_write_fsyncError, with an errno
  // (0 for those that have none).
  LockedFileError(Case kind, int err);
  // fd_read_byteNotGood: expected and actual byte counts.
  LockedFileError(Case kind, std::int64_t expected, std::int64_t actual);

  int err = 0;
  std::int64_t expected = 0;
  std::int64_t actual = 0;
};

class LockedFile {
 public:
  enum class Mode {
    read,       // an existing file, under a shared lock
    readWrite,  // created with 0600 when missing, under an exclusive lock
  };
  // Asked while another process holds the lock; true gives the wait up
  // (flock_waitStopped). Without one the wait has no end.
  using StopWaiting = std::function<bool()>;

  // Opens `path` without blocking on it and waits for the lock. Anything but
  // a regular file (a FIFO, a device, a folder) is refused as
  // fileDescriptorOpenError. On a throw nothing is left open.
  static LockedFile open(const std::filesystem::path& path, Mode mode,
                         const StopWaiting& stopWaiting = {});

  LockedFile(LockedFile&& other) noexcept;
  LockedFile& operator=(LockedFile&& other) noexcept;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile();  // flock(LOCK_UN), then close

  // True when this very open created the file.
  bool created() const { return created_; }
  int fd() const { return fd_; }

  // The whole file, from offset 0 up to the size fstat reports.
  Bytes read() const;
  // Makes `data` the whole contents. The space is reserved first, and a
  // failed write leaves the old contents. With `fill`, a shorter text is
  // written padded with that byte to the old length, synced, and only then
  // cut: the file holds the old or the new text at every instant.
  void replace(const Bytes& data, std::optional<std::uint8_t> fill = std::nullopt);
  // Adds `data` at the end; a failed append is cut back.
  void append(const Bytes& data);
  // fsync: what was written survives a power cut.
  void sync();

 private:
  LockedFile(int fd, bool created) : fd_(fd), created_(created) {}
  int fd_ = -1;
  bool created_ = false;
};

// One open-lock-use-release each, for a file read or written in one go.
// A missing file is not created by the read; the write creates it (0600).
Bytes fileReadWithLock(const std::filesystem::path& path);
void fileWriteWithLock(const std::filesystem::path& path, const Bytes& data, bool addMode);

}  // namespace tovrin
