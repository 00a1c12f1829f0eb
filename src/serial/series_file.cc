/*
 * Reads whole files into memory and puts new ones into a folder under names not yet in use.
 * Writing goes in one direction: the data is appended to a TempFile, the name search offers
 * candidates, and linking the file to a candidate is itself the test of whether that name is free.
 * Because test and claim are one step, no other writer can take the name in between.
 */
#include "serial/series_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "serial/random_uuid.h"

namespace tovrin {
namespace {

// Closes a descriptor when the scope ends.
struct FdClose {
  int fd;
  ~FdClose() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

SeriesFileError::SeriesFileError(Case kind, int err)
    : Error(kind, errnoText(err)), err(err) {}

std::string extensionOf(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  // "a.jpg" gives "jpg"; "a." has the extension "." and so gives "".
  return ext.empty() ? ext : ext.substr(1);
}

Bytes seriesFileRead(const std::filesystem::path& file) {
  FdClose fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.fd < 0) throw SeriesFileError(SeriesFileError::Case::seriesFileOpenError, errno);
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) throw SeriesFileError(SeriesFileError::Case::readError, errno);
  Bytes data;
  // The size only spares reallocations; the loop reads until read returns 0, so a file whose size
  // differs from it is still read to its end.
  data.reserve(st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0);
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SeriesFileError(SeriesFileError::Case::readError, errno);
    if (n == 0) return data;
    data.insert(data.end(), buffer, buffer + n);
  }
}

std::string seriesFileFreeName(const std::string& base, const std::string& ext,
                               const std::function<bool(const std::string& name)>& isFree) {
  std::string name = base + "." + ext;
  if (isFree(name)) return name;
  // An `isFree` with side effects is safe to pass, since the search stops at the first name
  // accepted.
  for (int n = 1; n <= 100; ++n) {
    name = base + "_(" + std::to_string(n) + ")." + ext;
    if (isFree(name)) return name;
  }
  return base + "_" + randomUuidPrefix8() + "." + ext;
}

namespace {

// A copy of `file` as a new unnamed file in `folder`.
TempFile copyInto(const TempFile& file, const std::filesystem::path& folder) {
  TempFile copy(folder);
  std::uint8_t buffer[65536];
  for (off_t offset = 0;;) {
    // The explicit offset makes the copy start at byte 0 wherever the descriptor's own position
    // stands, and leaves that position unmoved.
    const ssize_t n = ::pread(file.fd(), buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw TempFile::IoError(TempFile::IoError::Case::write_failed, errno);
    if (n == 0) return copy;
    copy.append({buffer, static_cast<size_t>(n)});
    offset += n;
  }
}

}  // namespace

std::filesystem::path seriesFileLinkFree(TempFile& file, const std::filesystem::path& folder,
                                         const std::string& base, const std::string& ext) {
  bool linked = false;
  // Each attempt overwrites `linked`, so after the search it tells a name already linked from the
  // untried random one.
  const auto link = [&](const std::string& name) { return linked = file.linkAs(folder / name); };
  try {
    const std::string name = seriesFileFreeName(base, ext, link);
    // seriesFileFreeName does not try its last, random name itself.
    if (linked || link(name)) return folder / name;
  } catch (const TempFile::IoError& error) {
    if (error.errnoValue != EXDEV) throw;
    TempFile copy = copyInto(file, folder);  // another filesystem or mount
    return seriesFileLinkFree(copy, folder, base, ext);
  }
  throw SeriesFileError(SeriesFileError::Case::noFreeName, EEXIST);
}

std::filesystem::path seriesFileWriteNew(const std::filesystem::path& folder,
                                         const std::string& base, const std::string& ext,
                                         const Bytes& data) {
  TempFile file(folder);
  // All data must be appended before linking, or a partly written file could appear under its
  // final name.
  file.append(data);
  return seriesFileLinkFree(file, folder, base, ext);
}

}  // namespace tovrin
