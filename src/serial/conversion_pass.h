// The conversion pass that makes a saved series uniform in format: every
// file not yet in the target format is converted, the converted twin saved
// beside it and the original moved to the Trash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/img_data_format_converter.h"
#include "serial/run_context.h"
#include "text/bytes.h"

namespace tovrin {

class ConversionWorkers;
class EarlyConversions;

// The target format after a file with extension `ext` is saved: the
// earliest of `exts` (the configured list) seen so far; `current` until one is.
std::string convertToExtAfter(const std::string& current, const std::string& ext,
                              const std::vector<std::string>& exts);

// A saved file's extension, without its dot; "" when it has none.
std::string extensionOf(const std::filesystem::path& file);

class ConversionPass {
 public:
  struct Series {
    std::vector<std::filesystem::path> files;  // in the series' order
    std::string convertToExt;  // as convertToExtAfter tracked it
    // Resumed: a file whose converted twin is among `files` was converted
    // before the series was cut short, and is only trashed.
    bool resumed = false;
    std::string seriesText;  // names the series in a notification
  };
  struct Result {
    std::string convertToExt;  // the target used, the configured one when forced
    std::int64_t failedQty = 0;
  };
  // What converting one file came to: the converted bytes, or the log text
  // of the step that failed (without the file's text).
  struct Outcome {
    std::optional<Bytes> converted;
    std::string failure;
  };

  // Logs, notifies and converts through `context`'s objects and settings.
  explicit ConversionPass(const RunContext& context);

  // Converts the files of `series` on the converter's threads, then applies
  // each outcome in the files' order. Does nothing when conversion is off. A
  // stop request ends it between files; the rest stay as downloaded.
  // `early`, when given, holds outcomes converted during the walk, taken
  // instead of converting again.
  Result run(const Series& series, EarlyConversions* early = nullptr) const;

  // The files of `series` that need converting; a twin converted before a
  // resume has its original trashed here instead.
  std::vector<std::filesystem::path> plan(const Series& series, const std::string& ext) const;
  using ImgFormat = ImgDataFormatConverter::ImgFormat;
  // Converts a picture's bytes from one format to another, as
  // ImgDataFormatConverter::convertWithStripMetadata does; throws its errors.
  using Conversion = std::function<Bytes(Bytes&&, ImgFormat source, ImgFormat target)>;
  // Converts on `workers`, or in this process when there are none.
  static Conversion conversionOn(ConversionWorkers* workers, const ImgDataFormatConverter& converter);
  // The target format when it is known before the walk: conversion on and
  // forced to a known format.
  static std::optional<ImgFormat> targetBeforeWalk(const Config::Convertable& convertable);

  // Reads and converts one file; safe on any thread and touches no other file.
  static Outcome convert(const std::filesystem::path& file, ImgFormat target,
                         const Conversion& conversion);
  // Converts a file's bytes, read before, in `source` format.
  static Outcome convert(Bytes&& data, ImgFormat source, ImgFormat target,
                         const Conversion& conversion);
  // The same, converting in this process.
  static Outcome convert(const std::filesystem::path& file, ImgFormat target,
                         const ImgDataFormatConverter& converter);
  // Saves a converted file's twin in `ext` and trashes the original, or logs
  // why not; true when the file is converted.
  bool apply(const std::filesystem::path& file, const std::string& ext, Outcome&& outcome) const;

 private:
  // Moves a converted file's original to the Trash; a failure is logged.
  void trashOrLog(const std::filesystem::path& file) const;

  const RunContext& context_;
};

}  // namespace tovrin
