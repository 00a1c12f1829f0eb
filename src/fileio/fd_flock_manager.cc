/*
 * Opens files under an exclusive flock, reads them whole and writes them, turning each failed call
 * into a MyError that names the step. Both open functions end in lockedResult, which checks the
 * file type, waits for the lock and hands back the descriptor with its release function. The
 * caller passes that descriptor to readFd and writeFd and releases it afterwards. Writing itself
 * is left to the fd_contents functions, whose failures are translated here.
 */
#include "fileio/fd_flock_manager.h"

#include "fileio/fd_contents.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tovrin {
namespace {

using Case = FdFlockManager::MyError::Case;

std::string caseName(Case kind) {
  switch (kind) {
    case Case::fileDescriptorOpenError:
      return "fileDescriptorOpenError";
    case Case::flock_onFailure:
      return "flock_onFailure";
    case Case::fd_read_lseekError:
      return "fd_read_lseekError";
    case Case::fd_read_fstatError:
      return "fd_read_fstatError";
    case Case::fd_read_readFuncError:
      return "fd_read_readFuncError";
    case Case::fd_read_byteNotGood:
      return "fd_read_byteNotGood";
    case Case::fd_write_lseekError:
      return "fd_write_lseekError";
    case Case::fd_write_ftruncateError:
      return "fd_write_ftruncateError";
    case Case::fd_write_writeFuncError:
      return "fd_write_writeFuncError";
    case Case::fd_write_byteNotGood:
      return "fd_write_byteNotGood";
    case Case::fd_write_writeFuncNotProcess:
      return "fd_write_writeFuncNotProcess";
    case Case::fd_write_fallocateError:
      return "fd_write_fallocateError";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

// Waits for the exclusive lock on a freshly opened descriptor; on failure the
// descriptor is closed, after errno has been taken.
void lockOrClose(int fd) {
  if (flock(fd, LOCK_EX) == 0) return;
  // close may overwrite errno, so it is saved first.
  int err = errno;
  close(fd);
  throw FdFlockManager::MyError(Case::flock_onFailure, err);
}

// Takes over fd: it is closed on each throw here. fileCreated says who made the file, not that it
// is still empty, as another run can lock and write it between the open and the flock.
FdFlockManager::FdFlockOpenResult lockedResult(int fd, bool fileCreated) {
  // Needed because a non-blocking open of a FIFO succeeds, and a read-only open accepts a folder.
  if (!fdIsRegularFile(fd)) {
    close(fd);
    throw FdFlockManager::MyError(Case::fileDescriptorOpenError, EINVAL);
  }
  lockOrClose(fd);
  // The number is captured by value, so a second call could close an unrelated file that has since
  // been given the same number.
  return {fd, fileCreated, [fd] {
            flock(fd, LOCK_UN);
            close(fd);
          }};
}

}  // namespace

FdFlockManager::MyError::MyError(Case kind, int err)
    : Error(caseName(kind) + ": " + errnoText(err)), kind(kind), err(err) {}

// A file of 10 bytes that yields 4 reads "fd_read_byteNotGood: expected 10 bytes, got 4"; err
// stays 0.
FdFlockManager::MyError::MyError(Case kind, std::int64_t expected, std::int64_t actual)
    : Error(caseName(kind) + ": expected " + std::to_string(expected) + " bytes, got " +
            std::to_string(actual)),
      kind(kind),
      expected(expected),
      actual(actual) {}

FdFlockManager::MyError::MyError(Case kind) : Error(caseName(kind)), kind(kind) {}

FdFlockManager::FdFlockOpenResult FdFlockManager::openWithFlock(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the locked descriptor out of any child process we start;
  // O_NONBLOCK keeps a FIFO at the path from holding the open.
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NONBLOCK;
  // O_EXCL makes the open fail when the file exists, which is how fileCreated is known without a
  // separate check that another run could overtake.
  int fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
  if (fd >= 0) return lockedResult(fd, true);
  int err = errno;
  if (err != EEXIST) throw MyError(Case::fileDescriptorOpenError, err);
  fd = open(path.c_str(), kFlags);
  if (fd < 0) throw MyError(Case::fileDescriptorOpenError, errno);
  return lockedResult(fd, false);
}

std::optional<FdFlockManager::FdFlockOpenResult> FdFlockManager::openExistingWithFlock(
    const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // Only ENOENT means no file, which includes a missing parent folder; a refused permission, for
  // one, throws.
  if (fd < 0 && errno == ENOENT) return std::nullopt;
  if (fd < 0) throw MyError(Case::fileDescriptorOpenError, errno);
  return lockedResult(fd, false);
}

Bytes FdFlockManager::readFd(int fd) {
  // The descriptor may have been read or written before, and read continues from its current
  // offset.
  if (lseek(fd, 0, SEEK_SET) == -1) throw MyError(Case::fd_read_lseekError, errno);
  struct stat info;
  if (fstat(fd, &info) != 0) throw MyError(Case::fd_read_fstatError, errno);
  const std::int64_t size = info.st_size;
  if (size == 0) return {};
  Bytes buffer(static_cast<size_t>(size));
  std::int64_t total = 0;
  while (total < size) {
    ssize_t got = read(fd, buffer.data() + total, static_cast<size_t>(size - total));
    if (got < 0) throw MyError(Case::fd_read_readFuncError, errno);
    // End of file before the reported size, as when the file was shortened meanwhile; the count
    // check below turns it into an error.
    if (got == 0) break;
    total += got;
  }
  if (total != size) throw MyError(Case::fd_read_byteNotGood, size, total);
  return buffer;
}

// Needs a descriptor from openWithFlock, since the one from openExistingWithFlock is read-only.
void FdFlockManager::writeFd(int fd, const Bytes& data, bool addMode) {
  auto failure = addMode ? fdAppend(fd, data) : fdReplaceContents(fd, data);
  if (!failure) return;
  // The fsync step arises only with a fill byte, and none is passed above.
  switch (failure->step) {
    case FdWriteFailure::Step::lseek:
      throw MyError(Case::fd_write_lseekError, failure->err);
    case FdWriteFailure::Step::fallocate:
      throw MyError(Case::fd_write_fallocateError, failure->err);
    case FdWriteFailure::Step::ftruncate:
      throw MyError(Case::fd_write_ftruncateError, failure->err);
    case FdWriteFailure::Step::write:
      throw MyError(Case::fd_write_writeFuncError, failure->err);
    case FdWriteFailure::Step::noProgress:
      throw MyError(Case::fd_write_writeFuncNotProcess);
  }
}

}  // namespace tovrin
