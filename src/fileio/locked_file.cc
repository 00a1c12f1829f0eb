#include "fileio/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "fileio/fd_contents.h"

namespace tovrin {
namespace {

using Case = LockedFileError::Case;

std::string caseName(Case kind) {
  static constexpr const char* kNames[] = {
      "fileDescriptorOpenError",  "flock_onFailure",          "flock_waitStopped",
      "fd_read_lseekError",       "fd_read_fstatError",       "fd_read_readFuncError",
      "fd_read_byteNotGood",      "fd_write_lseekError",      "fd_write_ftruncateError",
      "fd_write_writeFuncError",  "fd_write_writeFuncNotProcess", "fd_write_fallocateError",
      "fd_write_fsyncError",
  };
  return kNames[static_cast<int>(kind)];
}

// How often a stoppable wait looks at its stop condition.
constexpr auto kLockPollInterval = std::chrono::milliseconds(20);

// Owns a descriptor until it is handed on; closes it on a throw.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

void waitForLock(int fd, int operation, const LockedFile::StopWaiting& stopWaiting) {
  if (!stopWaiting) {
    if (flock(fd, operation) != 0) throw LockedFileError(Case::flock_onFailure, errno);
    return;
  }
  while (flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) throw LockedFileError(Case::flock_onFailure, errno);
    if (stopWaiting()) throw LockedFileError(Case::flock_waitStopped, 0);
    std::this_thread::sleep_for(kLockPollInterval);
  }
}

// O_CLOEXEC keeps the locked descriptor out of any child process we start;
// O_NONBLOCK keeps a FIFO at the path from holding the open.
int openReadWrite(const std::filesystem::path& path, bool& created) {
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NONBLOCK;
  int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
  created = fd >= 0;
  if (fd >= 0) return fd;
  if (errno != EEXIST) throw LockedFileError(Case::fileDescriptorOpenError, errno);
  fd = ::open(path.c_str(), kFlags);
  if (fd < 0) throw LockedFileError(Case::fileDescriptorOpenError, errno);
  return fd;
}

void throwWriteFailure(const FdWriteFailure& failure) {
  switch (failure.step) {
    case FdWriteFailure::Step::lseek:
      throw LockedFileError(Case::fd_write_lseekError, failure.err);
    case FdWriteFailure::Step::fallocate:
      throw LockedFileError(Case::fd_write_fallocateError, failure.err);
    case FdWriteFailure::Step::ftruncate:
      throw LockedFileError(Case::fd_write_ftruncateError, failure.err);
    case FdWriteFailure::Step::write:
      throw LockedFileError(Case::fd_write_writeFuncError, failure.err);
    case FdWriteFailure::Step::noProgress:
      throw LockedFileError(Case::fd_write_writeFuncNotProcess, 0);
    case FdWriteFailure::Step::fsync:
      throw LockedFileError(Case::fd_write_fsyncError, failure.err);
  }
}

}  // namespace

LockedFileError::LockedFileError(Case kind, int err)
    : Error(err == 0 ? caseName(kind) : caseName(kind) + ": " + errnoText(err)),
      kind(kind),
      err(err) {}

LockedFileError::LockedFileError(Case kind, std::int64_t expected, std::int64_t actual)
    : Error(caseName(kind) + ": expected " + std::to_string(expected) + " bytes, got " +
            std::to_string(actual)),
      kind(kind),
      expected(expected),
      actual(actual) {}

LockedFile LockedFile::open(const std::filesystem::path& path, Mode mode,
                            const StopWaiting& stopWaiting) {
  bool created = false;
  FdGuard fd{mode == Mode::read ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)
                                : openReadWrite(path, created)};
  if (fd.fd < 0) throw LockedFileError(Case::fileDescriptorOpenError, errno);
  if (!fdIsRegularFile(fd.fd)) throw LockedFileError(Case::fileDescriptorOpenError, EINVAL);
  waitForLock(fd.fd, mode == Mode::read ? LOCK_SH : LOCK_EX, stopWaiting);
  return LockedFile(fd.release(), created);
}

LockedFile::LockedFile(LockedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), created_(other.created_) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    LockedFile old(std::move(*this));
    fd_ = std::exchange(other.fd_, -1);
    created_ = other.created_;
  }
  return *this;
}

LockedFile::~LockedFile() {
  if (fd_ < 0) return;
  flock(fd_, LOCK_UN);
  ::close(fd_);
}

Bytes LockedFile::read() const {
  if (lseek(fd_, 0, SEEK_SET) == -1) throw LockedFileError(Case::fd_read_lseekError, errno);
  struct stat info;
  if (fstat(fd_, &info) != 0) throw LockedFileError(Case::fd_read_fstatError, errno);
  const std::int64_t size = info.st_size;
  if (size == 0) return {};
  Bytes buffer(static_cast<size_t>(size));
  std::int64_t total = 0;
  while (total < size) {
    ssize_t got = ::read(fd_, buffer.data() + total, static_cast<size_t>(size - total));
    if (got < 0) throw LockedFileError(Case::fd_read_readFuncError, errno);
    if (got == 0) break;
    total += got;
  }
  if (total != size) throw LockedFileError(Case::fd_read_byteNotGood, size, total);
  return buffer;
}

void LockedFile::replace(const Bytes& data, std::optional<std::uint8_t> fill) {
  if (auto failure = fdReplaceContents(fd_, data, fill)) throwWriteFailure(*failure);
}

void LockedFile::append(const Bytes& data) {
  if (auto failure = fdAppend(fd_, data)) throwWriteFailure(*failure);
}

void LockedFile::sync() {
  if (fsync(fd_) != 0) throw LockedFileError(Case::fd_write_fsyncError, errno);
}

Bytes fileReadWithLock(const std::filesystem::path& path) {
  return LockedFile::open(path, LockedFile::Mode::read).read();
}

void fileWriteWithLock(const std::filesystem::path& path, const Bytes& data, bool addMode) {
  LockedFile file = LockedFile::open(path, LockedFile::Mode::readWrite);
  addMode ? file.append(data) : file.replace(data);
}

}  // namespace tovrin
