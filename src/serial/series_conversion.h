// A series' conversion to one format, from the walk's first page to the
// last file applied. It fixes the target, owns the conversion workers and
// the threads that use them, and hears of each page once, as the walk
// saves it, with its bytes when they are at hand; with the target known
// before the walk, pages convert as they are saved. finish() applies every outcome in the
// series' order: the converted twin written, the original trashed, each
// failure logged and counted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imaging/conversion_worker.h"
#include "serial/page_conversions.h"
#include "serial/series_tools.h"
#include "text/bytes.h"

namespace tovrin {

// The target format after a file with extension `ext` is saved: the
// earliest of `exts` (the configured list) seen so far; `current` until one is.
std::string convertToExtAfter(const std::string& current, const std::string& ext,
                              const std::vector<std::string>& exts);

class SeriesConversion {
 public:
  using ImgFormat = PageConversions::ImgFormat;
  using Conversion = PageConversions::Conversion;
  using Outcome = PageConversions::Outcome;

  // Logs, notifies, trashes and starts its workers through `tools`;
  // `seriesText` names the series in a notification. `conversion`, when
  // given, converts instead of the workers (tests).
  SeriesConversion(const ConversionTools& tools, std::string seriesText,
                   Conversion conversion = {});
  ~SeriesConversion();  // drops what is not applied
  SeriesConversion(const SeriesConversion&) = delete;
  SeriesConversion& operator=(const SeriesConversion&) = delete;

  // The series was resumed: a file whose converted twin is among its pages
  // was converted before it was cut short, and is only trashed.
  void resumed() { resumed_ = true; }
  // The walk saved a page in `ext` as `file`; `bytes`, when given, are the
  // file's contents, still in memory. With the target known before the
  // walk, the page starts converting now.
  void pageSaved(const std::string& ext, const std::filesystem::path& file,
                 std::optional<Bytes> bytes = std::nullopt);
  // A page saved before the series was resumed.
  void pageSavedBefore(const std::filesystem::path& file);

  // The pages in the series' order, with their downloaded names.
  const std::vector<std::filesystem::path>& files() const { return files_; }
  // The target as the pages saved make it; the configured one once finish()
  // forced it.
  const std::string& convertToExt() const { return convertToExt_; }
  std::int64_t failedQty() const { return failedQty_; }
  // How many of the pages saved so far the pass after the walk converts,
  // as the target stands; 0 when the pages convert during the walk or
  // conversion is off.
  std::int64_t afterWalkQty() const;
  // The series' pages as they stand after finish(): each converted page's
  // twin, else the file as it was saved; each once.
  std::vector<std::filesystem::path> pagesNow() const;

  // Converts every page not converted yet, then applies each outcome in
  // the series' order. Does nothing when conversion is off. A stop request
  // ends it between files; the rest stay as downloaded.
  void finish();
  // The series stops: what is not converted is dropped, nothing applied.
  void abandon();

 private:
  // The target when it is known before the walk: conversion on, forced to
  // a known format, and pages converted during the walk.
  std::optional<ImgFormat> targetBeforeWalk() const;
  // Whether a saved page in `ext` converts during the walk.
  bool convertsDuringWalk(const std::string& ext) const;
  // The pool converting to `target`, with its workers, built on first use.
  PageConversions& pages(ImgFormat target);
  // The files that need converting to `ext`; a twin converted before a
  // resume has its original trashed here instead.
  std::vector<std::filesystem::path> plan(const std::string& ext) const;
  // Saves a converted file's twin in `ext` and trashes the original, or logs
  // why not; true when the file is converted.
  bool apply(const std::filesystem::path& file, const std::string& ext, Outcome&& outcome) const;
  // Moves a converted file's original to the Trash; a failure is logged.
  void trashOrLog(const std::filesystem::path& file) const;

  const ConversionTools tools_;
  const std::string seriesText_;
  const std::optional<ImgFormat> targetBeforeWalk_;
  Conversion conversion_;
  std::vector<std::filesystem::path> files_;
  std::string convertToExt_;
  bool resumed_ = false;
  std::int64_t failedQty_ = 0;
  std::optional<ConversionWorkers> workers_;  // before pages_, which uses them
  std::optional<PageConversions> pages_;
};

}  // namespace tovrin
