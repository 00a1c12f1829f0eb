#include "fileio/liveness_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tovrin {
namespace {

// Far past the end of any file the tool writes, so that the lock never
// covers bytes that anyone reads or writes.
constexpr off_t kLockedByte = off_t{1} << 62;

struct flock lockRequest(short type) {
  struct flock request = {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = kLockedByte;
  request.l_len = 1;
  return request;
}

}  // namespace

LivenessLockError::LivenessLockError(Case kind, int err)
    : Error(kind, Described{errorCaseName(kind) + (": " + errnoText(err))}), err(err) {}

std::optional<LivenessLock> LivenessLock::tryTake(const std::filesystem::path& path) {
  // A write lock needs a descriptor open for writing; O_NONBLOCK keeps a
  // FIFO from holding the open.
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw LivenessLockError(LivenessLockError::Case::openError, errno);
  struct flock request = lockRequest(F_WRLCK);
  if (fcntl(fd, F_OFD_SETLK, &request) == 0) return LivenessLock(fd);
  int err = errno;
  close(fd);
  if (err == EAGAIN || err == EACCES) return std::nullopt;
  throw LivenessLockError(LivenessLockError::Case::lockError, err);
}

LivenessLock::LivenessLock(LivenessLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

LivenessLock& LivenessLock::operator=(LivenessLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

LivenessLock::~LivenessLock() { release(); }

void LivenessLock::release() {
  if (fd_ < 0) return;
  struct flock request = lockRequest(F_UNLCK);
  fcntl(fd_, F_OFD_SETLK, &request);
  close(fd_);  // closing the last descriptor of the description drops it too
  fd_ = -1;
}

}  // namespace tovrin
