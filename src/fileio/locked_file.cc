#include "fileio/locked_file.h"

#include "fileio/fd_contents.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tovrin {
namespace {

std::string caseName(FileReadWithLockError::Case kind) {
  using Case = FileReadWithLockError::Case;
  switch (kind) {
    case Case::fileDescriptorOpenError:
      return "fileDescriptorOpenError";
    case Case::flock_onFailure:
      return "flock_onFailure";
    case Case::read_lseekError:
      return "read_lseekError";
    case Case::read_fstatError:
      return "read_fstatError";
    case Case::read_processStopped:
      return "read_processStopped";
  }
  return "unknown";
}

std::string caseName(FileWriteWithLockError::Case kind) {
  using Case = FileWriteWithLockError::Case;
  switch (kind) {
    case Case::fileDescriptorOpenError:
      return "fileDescriptorOpenError";
    case Case::flock_onFailure:
      return "flock_onFailure";
    case Case::write_lseekError:
      return "write_lseekError";
    case Case::write_ftruncateError:
      return "write_ftruncateError";
    case Case::write_processStopped:
      return "write_processStopped";
    case Case::write_fallocateError:
      return "write_fallocateError";
  }
  return "unknown";
}

// Unlocks and closes on every way out once the open has succeeded, whether
// or not the lock was ever taken.
class UnlockAndCloseOnExit {
 public:
  explicit UnlockAndCloseOnExit(int fd) : fd_(fd) {}
  ~UnlockAndCloseOnExit() {
    flock(fd_, LOCK_UN);
    close(fd_);
  }
  UnlockAndCloseOnExit(const UnlockAndCloseOnExit&) = delete;
  UnlockAndCloseOnExit& operator=(const UnlockAndCloseOnExit&) = delete;

 private:
  int fd_;
};

}  // namespace

FileReadWithLockError::FileReadWithLockError(Case kind)
    : Error("fileReadWithLock: " + caseName(kind)), kind(kind) {}

FileWriteWithLockError::FileWriteWithLockError(Case kind)
    : Error("fileWriteWithLock: " + caseName(kind)), kind(kind) {}

Bytes fileReadWithLock(const std::filesystem::path& path) {
  using Case = FileReadWithLockError::Case;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw FileReadWithLockError(Case::fileDescriptorOpenError);
  UnlockAndCloseOnExit release(fd);
  if (!fdIsRegularFile(fd)) throw FileReadWithLockError(Case::fileDescriptorOpenError);
  if (flock(fd, LOCK_SH) != 0) throw FileReadWithLockError(Case::flock_onFailure);
  if (lseek(fd, 0, SEEK_SET) == -1) throw FileReadWithLockError(Case::read_lseekError);
  struct stat info;
  if (fstat(fd, &info) != 0) throw FileReadWithLockError(Case::read_fstatError);
  const std::int64_t size = info.st_size;
  if (size == 0) return {};
  Bytes buffer(static_cast<size_t>(size));
  std::int64_t total = 0;
  while (total < size) {
    ssize_t got = read(fd, buffer.data() + total, static_cast<size_t>(size - total));
    if (got <= 0) break;  // an error and the end of the file end alike
    total += got;
  }
  if (total != size) throw FileReadWithLockError(Case::read_processStopped);
  return buffer;
}

void fileWriteWithLock(const std::filesystem::path& path, const Bytes& data, bool addMode) {
  using Case = FileWriteWithLockError::Case;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, S_IRUSR | S_IWUSR);
  if (fd < 0) throw FileWriteWithLockError(Case::fileDescriptorOpenError);
  UnlockAndCloseOnExit release(fd);
  if (!fdIsRegularFile(fd)) throw FileWriteWithLockError(Case::fileDescriptorOpenError);
  if (flock(fd, LOCK_EX) != 0) throw FileWriteWithLockError(Case::flock_onFailure);
  auto failure = addMode ? fdAppend(fd, data) : fdReplaceContents(fd, data);
  if (!failure) return;
  switch (failure->step) {
    case FdWriteFailure::Step::lseek:
      throw FileWriteWithLockError(Case::write_lseekError);
    case FdWriteFailure::Step::fallocate:
      throw FileWriteWithLockError(Case::write_fallocateError);
    case FdWriteFailure::Step::ftruncate:
      throw FileWriteWithLockError(Case::write_ftruncateError);
    case FdWriteFailure::Step::write:
    case FdWriteFailure::Step::noProgress:
      throw FileWriteWithLockError(Case::write_processStopped);
  }
}

}  // namespace tovrin
