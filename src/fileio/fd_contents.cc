#include "fileio/fd_contents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tovrin {
namespace {

// Best effort: the write's own failure is what the caller reports.
void truncateBack(int fd, off_t length) {
  if (ftruncate(fd, length) != 0) return;
}

using Step = FdWriteFailure::Step;

// Reserves [offset, offset + length) so that writing there cannot run out
// of space. The size stays as it is (a run killed right after finds no
// trailing zeros); a filesystem without reservations is written without one.
std::optional<FdWriteFailure> reserve(int fd, off_t offset, std::int64_t length) {
  if (length == 0) return std::nullopt;
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, static_cast<off_t>(length)) == 0) {
    return std::nullopt;
  }
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == ENODEV) return std::nullopt;
  return FdWriteFailure{Step::fallocate, errno};
}

// Writes all of `data` at `offset`.
std::optional<FdWriteFailure> writeAt(int fd, off_t offset, const Bytes& data) {
  const auto length = static_cast<std::int64_t>(data.size());
  std::int64_t total = 0;
  while (total < length) {
    ssize_t put = pwrite(fd, data.data() + total, static_cast<size_t>(length - total),
                         offset + static_cast<off_t>(total));
    if (put < 0) return FdWriteFailure{Step::write, errno};
    if (put == 0) return FdWriteFailure{Step::noProgress, 0};
    total += put;
  }
  return std::nullopt;
}

// The first `size` bytes, or nothing when they cannot all be read.
std::optional<Bytes> readHead(int fd, std::int64_t size) {
  Bytes bytes(static_cast<size_t>(size));
  std::int64_t total = 0;
  while (total < size) {
    ssize_t got = pread(fd, bytes.data() + total, static_cast<size_t>(size - total),
                        static_cast<off_t>(total));
    if (got <= 0) return std::nullopt;
    total += got;
  }
  return bytes;
}

}  // namespace

std::optional<FdWriteFailure> fdReplaceContents(int fd, const Bytes& data,
                                                std::optional<std::uint8_t> fill) {
  struct stat info;
  if (lseek(fd, 0, SEEK_SET) == -1 || fstat(fd, &info) != 0) {
    return FdWriteFailure{Step::lseek, errno};
  }
  const auto length = static_cast<std::int64_t>(data.size());
  const bool padded = fill && length < info.st_size;
  Bytes padding;
  if (padded) {
    padding = data;
    padding.resize(static_cast<size_t>(info.st_size), *fill);
  }
  const Bytes& written = padded ? padding : data;
  if (auto failure = reserve(fd, 0, static_cast<std::int64_t>(written.size()))) return failure;
  // Kept to be written back should the new bytes fail part-way.
  std::optional<Bytes> old = readHead(fd, info.st_size);
  if (auto failure = writeAt(fd, 0, written)) {
    if (old && !writeAt(fd, 0, *old)) truncateBack(fd, info.st_size);
    return failure;
  }
  if (padded && fsync(fd) != 0) return FdWriteFailure{Step::fsync, errno};
  if (ftruncate(fd, static_cast<off_t>(length)) != 0) return FdWriteFailure{Step::ftruncate, errno};
  return std::nullopt;
}

std::optional<FdWriteFailure> fdAppend(int fd, const Bytes& data) {
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end == -1) return FdWriteFailure{Step::lseek, errno};
  if (auto failure = reserve(fd, end, static_cast<std::int64_t>(data.size()))) return failure;
  if (auto failure = writeAt(fd, end, data)) {
    truncateBack(fd, end);
    return failure;
  }
  return std::nullopt;
}

bool fdIsRegularFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace tovrin
