// ZIP archives whose entries are stored, not compressed, written to an open
// file and read back from it; the one file that uses libarchive (and
// zlib's CRC-32, which ZIP uses).
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"

struct archive;  // libarchive's handle

namespace tovrin {

class StoredZipError : public Error {
 public:
  using Case = ErrorCase;
  // `kind`: setupFailed, writeFailed or readFailed.
  StoredZipError(Case kind, const std::string& detail);
};

// The CRC-32 of ZIP (and of zlib), continued from `crc` over `data`.
std::uint32_t zipCrc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0);

// Writes a ZIP archive to `fd` from where it stands, entry by entry, each
// stored with its CRC; names are UTF-8. Throws StoredZipError(writeFailed)
// when a write fails (a full disk among others).
class StoredZipWriter {
 public:
  explicit StoredZipWriter(int fd);
  ~StoredZipWriter();
  StoredZipWriter(const StoredZipWriter&) = delete;
  StoredZipWriter& operator=(const StoredZipWriter&) = delete;

  void add(const std::string& name, std::span<const std::uint8_t> data, std::time_t mtime);
  // Writes the central directory; the archive is whole only after this.
  void close();

  // Where the archive's bytes go: the file, or nowhere once abandoned. A
  // failed write is kept here and not told to libarchive, which marks its
  // archive fatal on such an error and then never frees its output buffer.
  struct Output {
    int fd;
    int err = 0;
    bool discard = false;
  };

 private:
  void throwIfWriteFailed() const;

  Output output_;
  ::archive* archive_;
  bool closed_ = false;
};

// One entry of an archive as read back: its name and the CRC-32 and size of
// the data it gives.
struct ZipEntryRead {
  std::string name;
  std::uint32_t crc = 0;
  std::int64_t size = 0;
};

// Reads the whole ZIP archive in `fd` from its start, through its central
// directory, each entry's data checked against the CRC the archive records.
// Throws StoredZipError(readFailed) when the archive or an entry is not whole.
std::vector<ZipEntryRead> zipEntriesRead(int fd);

}  // namespace tovrin
