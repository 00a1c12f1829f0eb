/*
 * Turns a path into a locked descriptor and does whole-file reads and writes on it. The open
 * refuses anything but a regular file, waits for the flock, and hands the descriptor to a
 * LockedFile, whose destructor unlocks and closes it. Writes are done by fdReplaceContents and
 * fdAppend, whose returned failures become LockedFileError here. A wait that can be stopped
 * borrows the process-wide SIGALRM action and real-time timer until it ends.
 */
#include "fileio/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <utility>

#include "fileio/fd_contents.h"

namespace tovrin {
namespace {

using Case = LockedFileError::Case;

// How often a stoppable wait looks at its stop condition.
constexpr suseconds_t kStopCheckMicroseconds = 50'000;

// Empty on purpose: a handler has to exist for the signal to interrupt flock, since an ignored
// SIGALRM would not and the default action ends the process.
void onWake(int) {}

// While it lives, SIGALRM comes every kStopCheckMicroseconds and, installed
// without SA_RESTART, ends a blocking call of this thread with EINTR. A
// stop request that comes just before the call blocks is thus still seen.
class PeriodicWake {
 public:
  // The handler goes in before the timer starts, so that no tick meets the old action. The
  // interval is set as well as the first expiry; without it there would be a single tick.
  PeriodicWake() {
    struct sigaction action = {};
    action.sa_handler = onWake;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &oldAction_);
    const itimerval every{{0, kStopCheckMicroseconds}, {0, kStopCheckMicroseconds}};
    setitimer(ITIMER_REAL, &every, &oldTimer_);
  }
  // Replaces the timer first, so that the ticks stop before the old action is back.
  ~PeriodicWake() {
    setitimer(ITIMER_REAL, &oldTimer_, nullptr);
    sigaction(SIGALRM, &oldAction_, nullptr);
  }
  PeriodicWake(const PeriodicWake&) = delete;
  PeriodicWake& operator=(const PeriodicWake&) = delete;

 private:
  struct sigaction oldAction_ = {};
  itimerval oldTimer_ = {};
};

// Owns a descriptor until it is handed on; closes it on a throw.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  // Leaves -1 behind, which the destructor skips.
  int release() { return std::exchange(fd, -1); }
};

// Waits in flock itself, so that other processes see the wait (in
// /proc/locks) and the lock is granted in the kernel's order.
void waitForLock(int fd, int operation, const LockedFile::StopWaiting& stopWaiting) {
  if (!stopWaiting) {
    if (flock(fd, operation) != 0) throw LockedFileError(Case::flock_onFailure, errno);
    return;
  }
  // A free lock is taken here without asking stopWaiting and without touching the timer or signal.
  if (flock(fd, operation | LOCK_NB) == 0) return;
  if (errno != EWOULDBLOCK) throw LockedFileError(Case::flock_onFailure, errno);
  PeriodicWake wake;
  // Asked before each blocking call. A tick ends flock with EINTR and leads back here, so the
  // condition is looked at about 20 times a second.
  while (!stopWaiting()) {
    if (flock(fd, operation) == 0) return;
    if (errno != EINTR) throw LockedFileError(Case::flock_onFailure, errno);
  }
  throw LockedFileError(Case::flock_waitStopped, 0);
}

// O_CLOEXEC keeps the locked descriptor out of any child process we start;
// O_NONBLOCK keeps a FIFO at the path from holding the open.
int openReadWrite(const std::filesystem::path& path, bool& created) {
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NONBLOCK;
  // O_EXCL makes test and creation one step: of several processes racing here, one gets created ==
  // true and the others go on with EEXIST.
  int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
  created = fd >= 0;
  if (fd >= 0) return fd;
  if (errno != EEXIST) throw LockedFileError(Case::fileDescriptorOpenError, errno);
  // Without O_CREAT, so a file removed since the first open gives ENOENT and not a new file
  // reported as existing.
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

// An err of 0 gives the bare case name, as in "flock_waitStopped"; otherwise the errno text
// follows a colon.
LockedFileError::LockedFileError(Case kind, int err)
    : Error(kind, Described{err == 0 ? errorCaseName(kind)
                                     : errorCaseName(kind) + (": " + errnoText(err))}),
      err(err) {}

LockedFileError::LockedFileError(Case kind, std::int64_t expected, std::int64_t actual)
    : Error(kind, Described{errorCaseName(kind) + (": expected " + std::to_string(expected) +
                                                   " bytes, got " + std::to_string(actual))}),
      expected(expected),
      actual(actual) {}

LockedFile LockedFile::open(const std::filesystem::path& path, Mode mode,
                            const StopWaiting& stopWaiting) {
  bool created = false;
  FdGuard fd{mode == Mode::read ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)
                                : openReadWrite(path, created)};
  // Reached with -1 only in read mode, as openReadWrite throws by itself.
  if (fd.fd < 0) throw LockedFileError(Case::fileDescriptorOpenError, errno);
  // Tests the open descriptor, not the path, so the file checked is the file used. No call has
  // failed here, hence the fixed EINVAL.
  if (!fdIsRegularFile(fd.fd)) throw LockedFileError(Case::fileDescriptorOpenError, EINVAL);
  waitForLock(fd.fd, mode == Mode::read ? LOCK_SH : LOCK_EX, stopWaiting);
  // The guard lets go only now; a throw from the check or the wait closes the descriptor.
  return LockedFile(fd.release(), created);
}

LockedFile::LockedFile(LockedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), created_(other.created_) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    // `old` takes the current descriptor and unlocks and closes it at the end of this block.
    // Without the self check, a self-move would drop its own lock this way.
    LockedFile old(std::move(*this));
    fd_ = std::exchange(other.fd_, -1);
    created_ = other.created_;
  }
  return *this;
}

LockedFile::~LockedFile() {
  if (fd_ < 0) return;
  // An explicit unlock ends the lock even if a forked child still has a copy of the descriptor;
  // close alone would not.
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
    // End of file before the reported size. With a size of 4096 and reads of 23 and then 0 bytes,
    // the check below throws with expected 4096 and actual 23.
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
  // The temporary LockedFile lives to the end of this statement, so the lock covers the whole
  // read.
  return LockedFile::open(path, LockedFile::Mode::read).read();
}

void fileWriteWithLock(const std::filesystem::path& path, const Bytes& data, bool addMode) {
  LockedFile file = LockedFile::open(path, LockedFile::Mode::readWrite);
  addMode ? file.append(data) : file.replace(data);
}

}  // namespace tovrin
