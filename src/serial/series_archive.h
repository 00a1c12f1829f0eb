// A finished series packed as one comic-book archive (.cbz) beside its
// folder: its pages stored in reading order after a ComicInfo.xml, written
// unnamed, read back and checked, and only then given its name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "address/url.h"
#include "platform/error.h"

namespace tovrin {

// What ComicInfo.xml says of the series besides its pages.
struct ComicInfoText {
  std::string title;  // the series' file name
  std::string web;    // the address it was taken from, without secrets
  std::vector<std::int64_t> failedNums;  // the numbers that did not download
};

// One page as ComicInfo.xml lists it; width and height 0 when its header
// gives none (a page packed as downloaded after its conversion failed).
struct ComicInfoPage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int64_t size = 0;
};

// ComicInfo.xml (schema v2.0), UTF-8, every text XML-escaped.
std::string comicInfoXml(const ComicInfoText& info, const std::vector<ComicInfoPage>& pages);

// `text` with &, <, >, " and ' written as XML entities, and the characters
// XML 1.0 forbids (controls other than tab and line breaks, invalid UTF-8)
// replaced by U+FFFD.
std::string xmlEscaped(const std::string& text);

// The address as the archive may keep it: no user name or password, no
// fragment, and no query parameter whose name suggests a secret (a token,
// key, signature, password, session or credential).
std::string addressWithoutSecrets(const Url& url);

// The archive's entry names of the saved file names `names`: each number
// after the names' common text padded with zeros to the widest, so that
// plain byte order is reading order. Other names stay as they are.
std::vector<std::string> archiveEntryNames(const std::vector<std::string>& names);

// The archive written, and what went into it.
struct SeriesArchive {
  std::filesystem::path path;
  std::int64_t pageQty = 0;
  std::int64_t byteQty = 0;
  bool packedBefore = false;  // a whole archive of these pages was there already
};

// Packs `pages` (files of `folder`, in the series' order) into
// <folder>.cbz beside `folder`, or the first free name after it
// (<folder>_(1).cbz ...), never replacing a file: the whole archive is
// written unnamed, flushed, read back (each entry's CRC against the file it
// came from, the entry count against the pages), and only then linked into
// place and the link flushed. A whole <folder>.cbz that holds these very
// pages already (packed by a run killed before the folder went) is taken as
// it is. The ComicInfo entry is dated `now` (seconds since the epoch).
// Throws Error (pageUnreadable, pageChanged, archiveWriteFailed, checkFailed,
// nameFailed); nothing is left then, and the folder is never touched.
SeriesArchive seriesArchiveWrite(const std::filesystem::path& folder,
                                 const std::vector<std::filesystem::path>& pages,
                                 const ComicInfoText& info, std::int64_t now);

}  // namespace tovrin
