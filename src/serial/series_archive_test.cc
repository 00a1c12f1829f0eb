/*
 * Checks the packing of a series from its small text helpers up to whole archives. The helpers run
 * on fixed tables of input and expected output, with no files. The archive tests fill a folder in
 * a temporary directory with pages that are only a PNG header and some text, pack it, and then
 * count what stands beside the folder, so a leftover file fails them as surely as a wrong archive.
 */
#include "serial/series_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fileio/stored_zip.h"
#include "platform/test_support.h"

namespace tovrin {
namespace {

// The time an archive is packed at: 2026-01-02.
constexpr std::int64_t kNow = 1767323045;

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeWholeFile;

// The start of a PNG: its signature and an IHDR chunk giving the size.
std::string pngHead(std::uint32_t width, std::uint32_t height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  // The explicit length keeps the zero bytes, at which a plain C string would end: four bytes of
  // chunk length, 13, then the chunk type.
  png += std::string("\0\0\0\x0dIHDR", 8);
  for (std::uint32_t v : {width, height}) {
    // PNG stores numbers with the high byte first, so a width of 3 becomes 00 00 00 03.
    for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>((v >> shift) & 0xFF);
  }
  // The CRC is four zeros, not computed, and no picture data follows, so these bytes serve a
  // reader of the size, not a decoder.
  png += std::string("\x08\x06\0\0\0", 5) + std::string(4, '\0');  // depth, type ..., CRC
  return png;
}

std::vector<ZipEntryRead> entriesOf(const fs::path& archive) {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<ZipEntryRead> entries = zipEntriesRead(fd);
  ::close(fd);
  return entries;
}

TEST(SeriesArchive, EntryNamesSortInReadingOrder) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      // Saved without padding: padded to the widest.
      {{"p12.webp", "p9.webp", "p100.webp"}, {"p012.webp", "p009.webp", "p100.webp"}},
      // Padded already, the same width: unchanged.
      {{"page008.jpg", "page001.jpg"}, {"page008.jpg", "page001.jpg"}},
      // Padded to three digits, one number of four.
      {{"page999.jpg", "page1000.jpg"}, {"page0999.jpg", "page1000.jpg"}},
      // Digits before the number, and a collision suffix.
      {{"vol2_p1.png", "vol2_p10.png", "vol2_p1_(1).png"},
       {"vol2_p01.png", "vol2_p10.png", "vol2_p01_(1).png"}},
      // The number is the whole name.
      {{"7.gif", "10.gif"}, {"07.gif", "10.gif"}},
      // One page.
      {{"p5.png"}, {"p5.png"}},
  };
  // The names come back in the order given, not sorted, so that each still matches its page.
  for (const Case& c : cases) EXPECT_EQ(archiveEntryNames(c.names), c.entries);
}

TEST(SeriesArchive, XmlEscaping) {
  EXPECT_EQ(xmlEscaped("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d&apos;");
  EXPECT_EQ(xmlEscaped("漫画\t1"), "漫画\t1");
  // Both the control byte 01 and the stray FF become EF BF BD, the UTF-8 form of U+FFFD, while the
  // letters around them stay.
  EXPECT_EQ(xmlEscaped(std::string("x\x01y\xFFz", 5)), "x\xEF\xBF\xBDy\xEF\xBF\xBDz");
}

TEST(SeriesArchive, AddressWithoutSecrets) {
  // The port and the other parameters stay, even one behind a removed parameter; when the only
  // parameter goes, its question mark goes too.
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:pw@host.example/book/p1.jpg", "https://host.example/book/p1.jpg"},
      {"http://host:8080/p1.jpg#frag", "http://host:8080/p1.jpg"},
      {"https://h/p1.jpg?w=800&token=abc&X-Amz-Signature=s&page=2",
       "https://h/p1.jpg?w=800&page=2"},
      {"https://h/p1.jpg?apikey=1", "https://h/p1.jpg"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(addressWithoutSecrets(*Url::parse(in)), out) << in;
}

TEST(SeriesArchive, ComicInfoFieldByField) {
  // The second page has no known size: 0 by 0 must leave the width and height attributes out, not
  // write zeros.
  const std::string xml = comicInfoXml({"p<8>", "https://h/p8.jpg?a=1&b=2", {5, 7}},
                                       {{800, 1200, 4000}, {0, 0, 17}});
  EXPECT_NE(xml.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>"), std::string::npos);
  EXPECT_NE(xml.find("<Title>p&lt;8&gt;</Title>"), std::string::npos);
  EXPECT_NE(xml.find("<Notes>ダウンロードできなかった番号：5、7</Notes>"), std::string::npos);
  EXPECT_NE(xml.find("<Web>https://h/p8.jpg?a=1&amp;b=2</Web>"), std::string::npos);
  EXPECT_NE(xml.find("<PageCount>2</PageCount>"), std::string::npos);
  EXPECT_NE(xml.find("<Page Image=\"0\" ImageWidth=\"800\" ImageHeight=\"1200\" "
                     "ImageSize=\"4000\" />"),
            std::string::npos);
  EXPECT_NE(xml.find("<Page Image=\"1\" ImageSize=\"17\" />"), std::string::npos);
  // No failure, no note.
  EXPECT_EQ(comicInfoXml({"t", "", {}}, {}).find("<Notes>"), std::string::npos);
}

TEST(SeriesArchive, PacksThePagesBesideTheFolderUnderAFreeName) {
  TempDir dir;
  const fs::path folder = dir / "_series";
  fs::create_directory(folder);
  writeWholeFile(folder / "p9.png", pngHead(3, 4) + "nine");
  writeWholeFile(folder / "p10.png", pngHead(5, 6) + "ten");
  // This file holds the plain name and is no archive, so it must stay as it is and the new one be
  // named _series_(1).cbz.
  writeWholeFile(dir / "_series.cbz", "someone else's");
  // Page 10 comes first here, yet the archive must hold p09.png before p10.png.
  const std::vector<fs::path> pages = {folder / "p10.png", folder / "p9.png"};

  const SeriesArchive archive = seriesArchiveWrite(folder, pages, {"p10", "https://h/", {}}, kNow);
  EXPECT_EQ(archive.path, dir / "_series_(1).cbz");
  EXPECT_EQ(archive.pageQty, 2);
  EXPECT_EQ(testing::readWholeFile(dir / "_series.cbz"), "someone else's");
  const std::vector<ZipEntryRead> entries = entriesOf(archive.path);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "ComicInfo.xml");
  EXPECT_EQ(entries[1].name, "p09.png");
  EXPECT_EQ(entries[2].name, "p10.png");
  // Nothing else was left in the folder's parent, and the folder is whole.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
  EXPECT_TRUE(fs::exists(folder / "p9.png"));
}

TEST(SeriesArchive, AVanishedPageLeavesNoArchive) {
  TempDir dir;
  const fs::path folder = dir / "_series";
  fs::create_directory(folder);
  writeWholeFile(folder / "p1.png", pngHead(1, 1));
  try {
    seriesArchiveWrite(folder, {folder / "p1.png", folder / "p2.png"}, {"p2", "", {}}, kNow);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind, ErrorCase::pageUnreadable);
  }
  // Only the folder itself is counted: the failed run left no file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tovrin
