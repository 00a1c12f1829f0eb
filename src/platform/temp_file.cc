#include "platform/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace tovrin {

namespace {

mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

TempFile::IoError::IoError(Case kind, int errnoValue)
    : Error(kind, errnoText(errnoValue)), errnoValue(errnoValue) {}

TempFile::TempFile(const std::filesystem::path& dir) : dir_(dir) {
  fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd_ >= 0) return;
  // O_TMPFILE is missing on some filesystems (older NFS, many FUSE ones).
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    throw IoError(IoError::Case::open_failed, errno);
  }
  std::string pattern = (dir / ".tmp-tovrin-XXXXXX").string();
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) throw IoError(IoError::Case::open_failed, errno);
  hiddenName_ = pattern;
  fchmod(fd_, 0666 & ~currentUmask());  // mkostemp makes 0600
}

TempFile::~TempFile() { drop(); }

TempFile::TempFile(TempFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      hiddenName_(std::move(other.hiddenName_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      linked_(other.linked_) {
  other.hiddenName_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    drop();
    dir_ = std::move(other.dir_);
    hiddenName_ = std::exchange(other.hiddenName_, {});
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    linked_ = other.linked_;
  }
  return *this;
}

void TempFile::drop() noexcept {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!linked_ && !hiddenName_.empty()) unlink(hiddenName_.c_str());
  hiddenName_.clear();
}

void TempFile::append(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw IoError(IoError::Case::write_failed, n < 0 ? errno : ENOSPC);
    data = data.subspan(static_cast<size_t>(n));
    size_ += n;
  }
}

bool TempFile::linkAs(const std::filesystem::path& path) {
  int result;
  if (hiddenName_.empty()) {
    std::string procPath = "/proc/self/fd/" + std::to_string(fd_);
    result = linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    if (result != 0 && errno == ENOENT && access("/proc/self/fd", F_OK) != 0) {
      result = linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);  // no /proc mounted
    }
  } else {
    result = link(hiddenName_.c_str(), path.c_str());
  }
  if (result != 0) {
    if (errno == EEXIST) return false;
    throw IoError(IoError::Case::link_failed, errno);
  }
  if (!hiddenName_.empty()) unlink(hiddenName_.c_str());
  hiddenName_.clear();
  linked_ = true;
  return true;
}

}  // namespace tovrin
