/*
 * Packs the saved pages of a series into a ZIP with the extension cbz beside their folder, with
 * ComicInfo.xml as its first entry. seriesArchiveWrite reads every page once for its size and CRC,
 * orders the pages by zero-padded entry names and builds the XML. Unless an earlier archive
 * already holds the same pages, it reads them again into a temporary file, which is synced, read
 * back and compared before it gets its name. Names, sizes and CRCs travel in parallel vectors, so
 * their order must stay in step. The folder is left in place, and the address helper drops query
 * parameters that look secret.
 */
#include "serial/series_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <utility>

#include "address/url_authority.h"
#include "catalogue/messages.h"
#include "fileio/stored_zip.h"
#include "imaging/picture_header.h"
#include "platform/temp_file.h"
#include "serial/series_file.h"
#include "text/text.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

constexpr char kComicInfoName[] = "ComicInfo.xml";
constexpr char kArchiveExt[] = "cbz";

// The characters XML 1.0 permits. The others are not allowed even as numeric references, so
// xmlEscaped has to replace them.
bool isXmlChar(std::int32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Whether a query parameter's name suggests that its value is a secret.
bool secretParameter(std::string name) {
  // Lower case first, so that "Access_Token" matches "token". A word counts anywhere in the name:
  // "apikey" is dropped for "key", and so is "monkey".
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr const char* kWords[] = {"token", "key",     "sig",    "secret",
                                           "pass",  "auth",    "session", "credential",
                                           "policy", "cookie", "jwt"};
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](const char* word) { return name.find(word) != std::string::npos; });
}

std::string queryWithoutSecrets(const std::string& query) {
  std::string kept;
  size_t start = 0;
  // Runs once more when start equals the size, for the empty part after a final "&"; empty parts
  // are dropped. For example "a=1&token=x&&b=2" becomes "a=1&b=2".
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string part = query.substr(start, end - start);
    // The name is decoded for the test, so "%74oken" is recognized as "token"; a kept parameter
    // retains its original spelling.
    const std::string name = percentDecode(part.substr(0, part.find('=')));
    if (!part.empty() && !secretParameter(name)) kept += (kept.empty() ? "" : "&") + part;
    start = end + 1;
  }
  return kept;
}

// The digits of `name` from `at`; empty when there are none.
std::string digitsAt(const std::string& name, size_t at) {
  size_t end = at;
  while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end])) != 0) ++end;
  return name.substr(at, end - at);
}

// A page as it was read: its bytes' CRC and what ComicInfo.xml lists.
struct PageRead {
  Bytes bytes;
  std::uint32_t crc = 0;
  std::time_t mtime = 0;
};

// Called twice for a page that gets packed: for the listing and again for the writing, where the
// two CRCs are compared. A failed read becomes pageUnreadable with the page's path added, while a
// failed stat just leaves the time at 0.
PageRead pageRead(const fs::path& file) {
  PageRead page;
  try {
    page.bytes = seriesFileRead(file);
  } catch (const Error& e) {
    throw Error(ErrorCase::pageUnreadable,
                             e.description() + " " + file.string());
  }
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) page.mtime = st.st_mtime;
  page.crc = zipCrc32(page.bytes);
  return page;
}

ComicInfoPage comicInfoPage(const fs::path& file, const Bytes& bytes) {
  ComicInfoPage page;
  page.size = static_cast<std::int64_t>(bytes.size());
  // The format is taken from the extension, not from the bytes. Without a known format or a
  // readable size the dimensions keep their defaults, and comicInfoXml writes them only when both
  // are positive.
  if (const auto format = imageFormatOfExtension(toLowerUnicode(extensionOf(file)))) {
    if (const auto size = encodedPictureSize(bytes, *format)) {
      page.width = size->width;
      page.height = size->height;
    }
  }
  return page;
}

void fsyncOrThrow(int fd, ErrorCase kind) {
  if (::fsync(fd) != 0) throw Error(kind, "fsync " + errnoText(errno));
}

// Compares the archive read back with what was written.
void checkReadBack(int fd, const std::vector<std::string>& names,
                   const std::vector<std::uint32_t>& crcs) {
  std::vector<ZipEntryRead> entries;
  try {
    entries = zipEntriesRead(fd);
  } catch (const StoredZipError& e) {
    throw Error(ErrorCase::checkFailed, e.description());
  }
  // The counts are compared first, so that the loop below can index names and crcs by the entry's
  // position.
  if (entries.size() != names.size()) {
    throw Error(ErrorCase::checkFailed,
                             std::to_string(entries.size()) + " entries, expected " +
                                 std::to_string(names.size()));
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].name != names[i] || entries[i].crc != crcs[i]) {
      throw Error(ErrorCase::checkFailed,
                               "entry " + names[i] + " differs");
    }
  }
}

// Whether `archive` is whole and holds exactly these pages after its
// ComicInfo.xml: the archive of a run killed before it could trash the folder.
bool packedBefore(const fs::path& archive, const std::vector<std::string>& names,
                  const std::vector<std::uint32_t>& crcs) {
  // With O_NOFOLLOW a symbolic link under this name fails to open and counts as not packed.
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::vector<ZipEntryRead> entries;
  try {
    entries = zipEntriesRead(fd);
  } catch (const StoredZipError&) {
  }
  ::close(fd);
  // A file that could not be read as a ZIP has left entries empty and ends here, before entries[0]
  // is touched. ComicInfo.xml is compared by name alone, so a different title or list of failed
  // numbers does not cause the same pages to be packed again.
  if (entries.size() != names.size() || entries.empty() || entries[0].name != names[0]) {
    return false;
  }
  for (size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].name != names[i] || entries[i].crc != crcs[i]) return false;
  }
  return true;
}

}  // namespace

std::string xmlEscaped(const std::string& text) {
  std::string out;
  // Repaired before the walk, because begin and end are offsets into the repaired text and the
  // bytes are copied from there.
  const std::string valid = replaceInvalidUtf8(text);
  forEachCodePoint(valid, [&](std::int32_t c, size_t begin, size_t end) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (isXmlChar(c)) {
          out.append(valid, begin, end - begin);
        } else {
          // U+FFFD, the replacement character, in UTF-8.
          out += "\xEF\xBF\xBD";
        }
    }
  });
  return out;
}

std::string comicInfoXml(const ComicInfoText& info, const std::vector<ComicInfoPage>& pages) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<ComicInfo xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
  // The schema's order: Title, Notes, Web, PageCount, Pages.
  xml += "  <Title>" + xmlEscaped(info.title) + "</Title>\n";
  if (!info.failedNums.empty()) {
    std::string notes = logText::kArchiveNotesFailedNums;
    for (size_t i = 0; i < info.failedNums.size(); ++i) {
      if (i > 0) notes += separator::kListComma;
      notes += std::to_string(info.failedNums[i]);
    }
    xml += "  <Notes>" + xmlEscaped(notes) + "</Notes>\n";
  }
  if (!info.web.empty()) xml += "  <Web>" + xmlEscaped(info.web) + "</Web>\n";
  xml += "  <PageCount>" + std::to_string(pages.size()) + "</PageCount>\n";
  xml += "  <Pages>\n";
  for (size_t i = 0; i < pages.size(); ++i) {
    const ComicInfoPage& page = pages[i];
    // Image counts the pages from 0 and leaves ComicInfo.xml out, so page i is entry i + 1 of the
    // archive. The pages must therefore arrive here already in reading order.
    xml += "    <Page Image=\"" + std::to_string(i) + "\"";
    if (page.width > 0 && page.height > 0) {
      xml += " ImageWidth=\"" + std::to_string(page.width) + "\" ImageHeight=\"" +
             std::to_string(page.height) + "\"";
    }
    xml += " ImageSize=\"" + std::to_string(page.size) + "\" />\n";
  }
  xml += "  </Pages>\n</ComicInfo>\n";
  return xml;
}

std::string addressWithoutSecrets(const Url& url) {
  std::string text = url.scheme() + ":";
  const std::string& whole = url.text();
  const size_t authorityStart = whole.find("//");
  // "//" begins an authority only directly after the scheme's colon; in "file:/a//b" it belongs to
  // the path.
  if (authorityStart != std::string::npos && authorityStart == url.scheme().size() + 1) {
    const size_t authorityEnd = whole.find_first_of("/?#", authorityStart + 2);
    const std::string authority = whole.substr(authorityStart + 2, authorityEnd - authorityStart - 2);
    text += "//";
    if (const auto parts = splitAuthority(authority)) {
      text += parts->host;
      if (parts->port) {
        text += ':';
        text += *parts->port;
      }
    }
  }
  text += url.path();
  if (url.query()) {
    const std::string query = queryWithoutSecrets(*url.query());
    if (!query.empty()) text += "?" + query;
  }
  return text;
}

// Pads the numbers to one width so that byte order is also number order: "img9.png" and
// "img10.png" become "img09.png" and "img10.png". The result keeps the order and count of the
// input, which the caller relies on to match entries with pages.
std::vector<std::string> archiveEntryNames(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  // The common text before the number: the longest common start, less the
  // digits at its end that begin some numbers.
  size_t common = names.front().size();
  for (const std::string& name : names) {
    size_t i = 0;
    while (i < common && i < name.size() && name[i] == names.front()[i]) ++i;
    common = i;
  }
  // "img1.png" and "img10.png" share "img1"; stepping back to "img" lets the whole numbers 1 and
  // 10 be compared and padded.
  while (common > 0 && std::isdigit(static_cast<unsigned char>(names.front()[common - 1])) != 0)
    --common;
  size_t width = 0;
  for (const std::string& name : names) width = std::max(width, digitsAt(name, common).size());
  std::vector<std::string> entries;
  for (const std::string& name : names) {
    const std::string digits = digitsAt(name, common);
    // Also the case of a single page: its whole name is the common text, so no number is left to
    // pad.
    if (digits.empty()) {
      entries.push_back(name);
      continue;
    }
    entries.push_back(name.substr(0, common) + std::string(width - digits.size(), '0') + digits +
                      name.substr(common + digits.size()));
  }
  return entries;
}

// The pages may come in any order. The result names either the new archive or the earlier one with
// packedBefore set, and now dates only the ComicInfo.xml entry.
SeriesArchive seriesArchiveWrite(const fs::path& folderGiven, const std::vector<fs::path>& pages,
                                 const ComicInfoText& info, std::int64_t now) {
  // A folder's path may end in "/": its name is the last one before it.
  const fs::path folder = folderGiven.has_filename() ? folderGiven : folderGiven.parent_path();
  using Case = ErrorCase;
  // First every page as it stands now, for ComicInfo.xml, which comes first.
  std::vector<std::string> names;
  std::vector<ComicInfoPage> listed;
  std::vector<std::uint32_t> crcs{0};  // ComicInfo.xml's, set below
  for (const fs::path& page : pages) {
    // The bytes go out of scope with each turn, so a long series never has to fit in memory at
    // once.
    const PageRead read = pageRead(page);
    names.push_back(page.filename().string());
    listed.push_back(comicInfoPage(page, read.bytes));
    crcs.push_back(read.crc);
  }
  std::vector<std::string> entryNames = archiveEntryNames(names);
  // Reading order is the entries' byte order.
  std::vector<size_t> order(pages.size());
  // Indices are sorted rather than the names, because the paths, sizes and CRCs have to follow the
  // same order.
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return entryNames[a] < entryNames[b]; });
  std::vector<ComicInfoPage> listedInOrder;
  std::vector<std::string> entriesInOrder{kComicInfoName};
  std::vector<std::uint32_t> crcsInOrder{0};
  for (size_t i : order) {
    listedInOrder.push_back(listed[i]);
    entriesInOrder.push_back(entryNames[i]);
    // crcs starts with the slot for ComicInfo.xml, so page i has its CRC at i + 1.
    crcsInOrder.push_back(crcs[i + 1]);
  }
  const std::string xml = comicInfoXml(info, listedInOrder);
  const Bytes xmlBytes(xml.begin(), xml.end());
  crcsInOrder[0] = zipCrc32(xmlBytes);

  const fs::path parent = folder.parent_path();
  SeriesArchive archive;
  archive.pageQty = static_cast<std::int64_t>(pages.size());
  const fs::path before = parent / (folder.filename().string() + "." + kArchiveExt);
  // The XML's CRC is in place by now, but packedBefore compares only those of the pages.
  if (packedBefore(before, entriesInOrder, crcsInOrder)) {
    archive.path = before;
    archive.packedBefore = true;
    // Nothing is written on this path, so the byte count comes from the listing.
    for (const ComicInfoPage& page : listed) archive.byteQty += page.size;
    return archive;
  }
  try {
    // Made in the folder's parent because a hard link cannot cross file systems, and the finished
    // file is linked to its name there.
    TempFile file(parent);
    {
      StoredZipWriter writer(file.fd());
      writer.add(kComicInfoName, xmlBytes, static_cast<std::time_t>(now));
      for (size_t k = 0; k < order.size(); ++k) {
        // Read again: a page changed since it was listed is not packed.
        const PageRead read = pageRead(pages[order[k]]);
        // The XML already states this page's size and dimensions, so bytes that differ from the
        // listing end the whole archive instead of being packed under stale data.
        if (read.crc != crcsInOrder[k + 1]) {
          throw Error(Case::pageChanged, pages[order[k]].string());
        }
        writer.add(entriesInOrder[k + 1], read.bytes, read.mtime);
        archive.byteQty += static_cast<std::int64_t>(read.bytes.size());
      }
      // The ZIP has to be complete before it is synced and read back.
      writer.close();
    }
    // The contents reach the disk before the name exists, so that a crash cannot leave a named
    // archive with missing data.
    fsyncOrThrow(file.fd(), Case::archiveWriteFailed);
    checkReadBack(file.fd(), entriesInOrder, crcsInOrder);
    // Reached only after the read-back matched; a failure before this point leaves no archive
    // under the folder's name.
    archive.path = seriesFileLinkFree(file, parent, folder.filename().string(), kArchiveExt);
  } catch (const StoredZipError& e) {
    throw Error(Case::archiveWriteFailed, e.description());
  } catch (const TempFile::IoError& e) {
    throw Error(Case::archiveWriteFailed, e.description());
  } catch (const SeriesFileError& e) {
    throw Error(Case::nameFailed, e.description());
  }
  // The name lasts before the folder may go.
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The archive is already linked, so a parent that cannot be opened does not turn the result into
  // a failure.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return archive;
}

}  // namespace tovrin
