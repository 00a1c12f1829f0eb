/*
 * Writes ZIP archives of stored entries through libarchive and reads them back, computing each
 * entry's CRC-32 and size afresh. The writer needs its calls in order: construction opens the
 * archive, add runs once per entry, close ends it. Output reaches the descriptor through
 * writeOutput, which keeps a failure in the shared Output; the writer looks there before it goes
 * by libarchive's own result. Reading rewinds the descriptor, walks the entries and throws at the
 * first failure, so a partial list is never returned.
 */
#include "fileio/stored_zip.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

namespace tovrin {
namespace {

std::string archiveErrorText(::archive* handle) {
  const char* text = archive_error_string(handle);
  const int err = archive_errno(handle);
  std::string detail = text != nullptr ? text : "unknown error";
  // libarchive also has negative codes, for errors without an errno, so the errno text is added
  // for positive codes only.
  if (err > 0) detail += " (" + errnoText(err) + ")";
  return detail;
}

// UTF-8 as this thread's character set while it lives: libarchive converts
// entry names to the current locale's, and the C locale cannot hold a
// non-ASCII name.
class Utf8Locale {
 public:
  Utf8Locale() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    if (utf8_ != static_cast<locale_t>(nullptr)) previous_ = uselocale(utf8_);
  }
  ~Utf8Locale() {
    if (utf8_ == static_cast<locale_t>(nullptr)) return;
    // The old locale goes back first, because freeing a locale that the thread still uses is
    // undefined.
    uselocale(previous_);
    freelocale(utf8_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

// Reports the full length to libarchive whatever happened; a failure shows only in output.err.
// Once that is set, later blocks are dropped, so nothing is written behind a gap.
la_ssize_t writeOutput(::archive*, void* client, const void* buffer, size_t length) {
  auto& output = *static_cast<StoredZipWriter::Output*>(client);
  const auto* bytes = static_cast<const char*>(buffer);
  size_t left = length;
  while (left > 0 && output.err == 0 && !output.discard) {
    const ssize_t n = ::write(output.fd, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // write sets no errno when it returns 0, so EIO stands in; err must be nonzero for
      // throwIfWriteFailed to notice.
      output.err = n < 0 ? errno : EIO;
      break;
    }
    bytes += n;
    left -= static_cast<size_t>(n);
  }
  return static_cast<la_ssize_t>(length);
}

// Frees a reading archive when the scope ends.
struct ReadArchive {
  ::archive* handle = archive_read_new();
  ~ReadArchive() { archive_read_free(handle); }
};

}  // namespace

StoredZipError::StoredZipError(Case kind, const std::string& detail)
    : Error(kind, detail) {}

std::uint32_t zipCrc32(std::span<const std::uint8_t> data, std::uint32_t crc) {
  return static_cast<std::uint32_t>(crc32_z(crc, data.data(), data.size()));
}

StoredZipWriter::StoredZipWriter(int fd) : output_{fd}, archive_(archive_write_new()) {
  if (archive_ == nullptr) throw StoredZipError(StoredZipError::Case::setupFailed, "no memory");
  // The names' conversion is set up here, for the locale of the moment.
  const Utf8Locale utf8;
  // No padding after the end record: a ZIP ends where its directory does.
  if (archive_write_set_format_zip(archive_) != ARCHIVE_OK ||
      archive_write_zip_set_compression_store(archive_) != ARCHIVE_OK ||
      archive_write_set_options(archive_, "zip:hdrcharset=UTF-8") != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(archive_, 1) != ARCHIVE_OK ||
      archive_write_open(archive_, &output_, nullptr, writeOutput, nullptr) != ARCHIVE_OK) {
    // The text belongs to the archive, so it is copied before the free. The free is needed here
    // because a constructor that throws gets no destructor call.
    const std::string detail = archiveErrorText(archive_);
    archive_write_free(archive_);
    throw StoredZipError(StoredZipError::Case::setupFailed, detail);
  }
}

StoredZipWriter::~StoredZipWriter() {
  // An archive not closed is abandoned: its file is the caller's to drop,
  // and what closing would still write goes nowhere.
  output_.discard = true;
  archive_write_free(archive_);
}

void StoredZipWriter::throwIfWriteFailed() const {
  if (output_.err != 0)
    throw StoredZipError(StoredZipError::Case::writeFailed, errnoText(output_.err));
}

void StoredZipWriter::add(const std::string& name, std::span<const std::uint8_t> data,
                          std::time_t mtime) {
  const Utf8Locale utf8;
  ::archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname_utf8(entry, name.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
  archive_entry_set_mtime(entry, mtime, 0);
  int result = archive_write_header(archive_, entry);
  // Freed before either check below can throw, so a failed header leaks no entry.
  archive_entry_free(entry);
  throwIfWriteFailed();
  if (result != ARCHIVE_OK) {
    throw StoredZipError(StoredZipError::Case::writeFailed, archiveErrorText(archive_));
  }
  while (!data.empty()) {
    const la_ssize_t written = archive_write_data(archive_, data.data(), data.size());
    throwIfWriteFailed();
    // Zero counts as a failure too: data would not shrink and the loop would not end.
    if (written <= 0) {
      throw StoredZipError(StoredZipError::Case::writeFailed, archiveErrorText(archive_));
    }
    data = data.subspan(static_cast<size_t>(written));
  }
  const int finished = archive_write_finish_entry(archive_);
  throwIfWriteFailed();
  if (finished != ARCHIVE_OK) {
    throw StoredZipError(StoredZipError::Case::writeFailed, archiveErrorText(archive_));
  }
}

// libarchive gathers output into blocks, so a small entry's bytes may reach the descriptor only
// here, and a full disk that add did not meet can surface now.
void StoredZipWriter::close() {
  const int result = archive_write_close(archive_);
  closed_ = true;
  throwIfWriteFailed();
  if (result != ARCHIVE_OK) {
    throw StoredZipError(StoredZipError::Case::writeFailed, archiveErrorText(archive_));
  }
}

std::vector<ZipEntryRead> zipEntriesRead(int fd) {
  const auto fail = [](::archive* handle) {
    return StoredZipError(StoredZipError::Case::readFailed, archiveErrorText(handle));
  };
  // A writer leaves the descriptor at the archive's end, hence the rewind; the caller's file
  // position moves with it.
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    throw StoredZipError(StoredZipError::Case::readFailed, errnoText(errno));
  }
  const Utf8Locale utf8;
  ReadArchive reader;
  ::archive* archive = reader.handle;
  if (archive == nullptr ||
      archive_read_support_format_zip_seekable(archive) != ARCHIVE_OK ||
      archive_read_open_fd(archive, fd, 1 << 16) != ARCHIVE_OK) {
    throw fail(archive);
  }
  std::vector<ZipEntryRead> entries;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    ::archive_entry* entry = nullptr;
    const int result = archive_read_next_header(archive, &entry);
    if (result == ARCHIVE_EOF) break;
    if (result != ARCHIVE_OK) throw fail(archive);
    const char* name = archive_entry_pathname_utf8(entry);
    ZipEntryRead read{name != nullptr ? name : "", 0, 0};
    for (;;) {
      // A CRC that disagrees with the data is an error here, not a warning.
      const la_ssize_t n = archive_read_data(archive, buffer.data(), buffer.size());
      if (n < 0) throw fail(archive);
      if (n == 0) break;
      // A 70000-byte entry arrives as 65536 and then 4464 bytes, each round continuing the CRC of
      // the one before. An empty entry keeps 0 for both fields.
      read.crc = zipCrc32({buffer.data(), static_cast<size_t>(n)}, read.crc);
      read.size += n;
    }
    entries.push_back(std::move(read));
  }
  // ReadArchive's destructor ignores what its free returns, so the archive is closed here, where a
  // failure can still throw.
  if (archive_read_close(archive) != ARCHIVE_OK) throw fail(archive);
  return entries;
}

}  // namespace tovrin
