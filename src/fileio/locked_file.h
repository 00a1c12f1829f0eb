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
    write_processStopped
  };
  explicit FileWriteWithLockError(Case kind);
  Case kind;
};

// Throws FileReadWithLockError; a missing file is not created.
Bytes fileReadWithLock(const std::filesystem::path& path);
// Creates the file (0600) when missing. Throws FileWriteWithLockError.
void fileWriteWithLock(const std::filesystem::path& path, const Bytes& data, bool addMode);

}  // namespace tovrin
