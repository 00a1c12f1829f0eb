// A file written in a folder before it has a name there: it is created
// unnamed (O_TMPFILE) and linked under its final name only once it is whole,
// so a crash, a full disk or a kill at any moment never leaves a partial file
// under a real name. Filesystems without O_TMPFILE get a hidden ".tmp-" name
// that is removed on every failure path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/error.h"

namespace tovrin {

class TempFile {
 public:
  class IoError : public Error {
   public:
    using Case = ErrorCase;
    // `kind`: open_failed, write_failed or link_failed.
    IoError(Case kind, int errnoValue);
    int errnoValue;
  };

  // Opens a new file in `dir` (0666 before the umask, like any saved file).
  // Throws IoError(open_failed).
  explicit TempFile(const std::filesystem::path& dir);
  ~TempFile();  // closes the file and drops it unless it was linked
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::int64_t size() const { return size_; }

  // Appends all of `data`, retrying short writes. Throws IoError(write_failed).
  void append(std::span<const std::uint8_t> data);

  // Gives the file the name `path` (in `dir`), never replacing anything:
  // returns false when `path` exists. (No fsync: a killed process loses
  // nothing the kernel already has, and a sync per page would slow series.)
  // Throws IoError(link_failed) for any other failure. Once linked, the
  // object only closes the file.
  bool linkAs(const std::filesystem::path& path);

 private:
  void drop() noexcept;

  std::filesystem::path dir_;
  std::filesystem::path hiddenName_;  // set only where O_TMPFILE is missing
  int fd_ = -1;
  std::int64_t size_ = 0;
  bool linked_ = false;
};

}  // namespace tovrin
