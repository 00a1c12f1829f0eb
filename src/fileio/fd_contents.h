// Replacing and appending writes on an open descriptor that never leave a
// torn file behind: the space is reserved before anything is cut or added,
// and a write that fails part-way is undone.
#pragma once

#include <cstdint>
#include <optional>

#include "text/bytes.h"

namespace tovrin {

// Which call of a write failed, and its errno.
struct FdWriteFailure {
  enum class Step { lseek, fallocate, ftruncate, write, noProgress, fsync };
  Step step;
  int err = 0;
};

// Makes `data` the whole contents of the file: reserves the space for it,
// writes it over the old bytes from offset 0, then cuts the file to its
// length. On a failure the file keeps its old contents, as far as they can
// be written back (the space for them is there). With `fill`, data shorter
// than the old contents is written padded with that byte to the old length
// and synced before the cut, so that no instant shows the new text followed
// by the old tail.
std::optional<FdWriteFailure> fdReplaceContents(int fd, const Bytes& data,
                                                std::optional<std::uint8_t> fill = std::nullopt);

// Adds `data` at the end of the file. On a failure the file is cut back to
// the length it had, so no part of `data` stays.
std::optional<FdWriteFailure> fdAppend(int fd, const Bytes& data);

// Whether `fd` is a regular file; FIFOs, devices and sockets are not used
// as the tool's own files.
bool fdIsRegularFile(int fd);

}  // namespace tovrin
