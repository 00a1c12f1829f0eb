/*
 * Runs the writer and the reader against real files: a round trip, a damaged and a shortened
 * archive, and a device that takes no bytes. The archive tests pass one open descriptor from
 * writer to reader, relying on zipEntriesRead to rewind it.
 */
#include "fileio/stored_zip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/test_support.h"

namespace tovrin {
namespace {

using testing::TempDir;

// The span borrows the text, so a temporary string lasts only for the statement that makes the
// call.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An archive file open for reading and writing.
struct ArchiveFile {
  explicit ArchiveFile(const std::filesystem::path& path)
      : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
  ~ArchiveFile() { ::close(fd); }
  int fd;
};

TEST(StoredZip, Crc32OfKnownTexts) {
  EXPECT_EQ(zipCrc32(bytesOf("")), 0u);
  EXPECT_EQ(zipCrc32(bytesOf("123456789")), 0xCBF43926u);
  // Continued over two parts, the same as over the whole.
  EXPECT_EQ(zipCrc32(bytesOf("6789"), zipCrc32(bytesOf("12345"))), 0xCBF43926u);
}

TEST(StoredZip, EntriesReadBackInOrderWithTheirCrcs) {
  TempDir dir;
  ArchiveFile file(dir / "a.zip");
  // The 70000 bytes exceed the reader's 65536-byte buffer, so that CRC is continued over two
  // reads; the other entries cover empty data and a non-ASCII name.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"ComicInfo.xml", "<ComicInfo/>"}, {"p01.webp", std::string(70000, 'x')},
      {"p02.webp", ""}, {"ページ03.webp", "three"}};
  {
    StoredZipWriter writer(file.fd);
    for (const auto& [name, data] : entries) writer.add(name, bytesOf(data), 1700000000);
    writer.close();
  }
  const std::vector<ZipEntryRead> read = zipEntriesRead(file.fd);
  ASSERT_EQ(read.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(read[i].name, entries[i].first);
    EXPECT_EQ(read[i].crc, zipCrc32(bytesOf(entries[i].second)));
    EXPECT_EQ(read[i].size, static_cast<std::int64_t>(entries[i].second.size()));
  }
  // Stored: the archive is no smaller than its data.
  EXPECT_GE(::lseek(file.fd, 0, SEEK_END), 70000 + 5 + 12);
}

TEST(StoredZip, ACutOrDamagedArchiveIsNotRead) {
  TempDir dir;
  ArchiveFile file(dir / "a.zip");
  {
    StoredZipWriter writer(file.fd);
    writer.add("p1.png", bytesOf(std::string(5000, 'p')), 0);
    writer.close();
  }
  const off_t size = ::lseek(file.fd, 0, SEEK_END);
  // One byte of the data changed: its CRC no longer agrees.
  ASSERT_EQ(::pwrite(file.fd, "q", 1, 2000), 1);
  EXPECT_THROW(zipEntriesRead(file.fd), StoredZipError);
  // Cut before its directory.
  ASSERT_EQ(::ftruncate(file.fd, size - 30), 0);
  // The 30 bytes cut off hold the 22-byte end record and the last 8 bytes of the directory, so the
  // reader has no end record to start from.
  EXPECT_THROW(zipEntriesRead(file.fd), StoredZipError);
}

TEST(StoredZip, AWriteToAFullFileFails) {
  ArchiveFile full("/dev/full");
  // Without a valid descriptor the writes would fail as well, and the test would pass without
  // meeting a full device.
  ASSERT_GE(full.fd, 0);
  EXPECT_THROW(
      {
        StoredZipWriter writer(full.fd);
        writer.add("p1.png", bytesOf(std::string(200000, 'p')), 0);
        writer.close();
      },
      StoredZipError);
}

}  // namespace
}  // namespace tovrin
