// Whole-file read and write, each inside its own open-lock-unlock-close:
// a shared lock for reading, an exclusive one for writing.
#pragma once

#include <filesystem>

#include "platform/bytes.h"
#include "platform/error.h"

namespace tovrin {

struct FileReadWithLockError : Error {
  enum class Case {
    fileDescriptorOpenError,
    flock_onFailure,
    read_lseekError,
    read_fstatError,
    read_processStopped
  };
  explicit FileReadWithLockError(Case kind);
  Case kind;
};

struct FileWriteWithLockError : Error {
  enum class Case {
    fileDescriptorOpenError,
    flock_onFailure,
    write_lseekError,
    write_ftruncateError,
    write_processStopped,
    write_fallocateError,  // the space for the write could not be reserved
  };
  explicit FileWriteWithLockError(Case kind);
  Case kind;
};

// Both open without blocking and use only a regular file: anything else at
// the path (a FIFO, a device) fails as fileDescriptorOpenError.

// Throws FileReadWithLockError; a missing file is not created.
Bytes fileReadWithLock(const std::filesystem::path& path);
// Creates the file (0600) when missing. The space is reserved first, and a
// failed write leaves the old contents. Throws FileWriteWithLockError.
void fileWriteWithLock(const std::filesystem::path& path, const Bytes& data, bool addMode);

}  // namespace tovrin
