// Files of a saved series: whole-file reads and writes without locks (only
// this run touches them), and the free names that keep a file from
// replacing another: base.ext, base_(1).ext .. base_(100).ext, base_XXXXXXXX.ext.
// New files are whole or absent: written unnamed and linked into place.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/error.h"
#include "platform/temp_file.h"
#include "text/bytes.h"

namespace tovrin {

class SeriesFileError : public Error {
 public:
  using Case = ErrorCase;
  // `kind`: seriesFileOpenError, readError or noFreeName.
  SeriesFileError(Case kind, int err);
  int err;
};

Bytes seriesFileRead(const std::filesystem::path& file);

// A saved file's extension, without its dot; "" when it has none.
std::string extensionOf(const std::filesystem::path& file);

// The first of base.ext and base_(1).ext .. base_(100).ext (ext without its
// dot) that `isFree` accepts; when none does, base_ + 8 random hex digits +
// .ext, which `isFree` is not asked about.
std::string seriesFileFreeName(const std::string& base, const std::string& ext,
                               const std::function<bool(const std::string& name)>& isFree);

// Gives the whole `file` the first free name of seriesFileFreeName in
// `folder`, never replacing anything, and returns its path. A file kept on
// another filesystem is copied into `folder` first. Throws TempFile::IoError,
// or noFreeName when even the random name is taken.
std::filesystem::path seriesFileLinkFree(TempFile& file, const std::filesystem::path& folder,
                                         const std::string& base, const std::string& ext);

// Writes `data` as a new file under a free name (as seriesFileLinkFree) in
// `folder`; a write that fails leaves no file. Throws as seriesFileLinkFree.
std::filesystem::path seriesFileWriteNew(const std::filesystem::path& folder,
                                         const std::string& base, const std::string& ext,
                                         const Bytes& data);

}  // namespace tovrin
