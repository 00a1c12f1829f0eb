// The progress of a series download: on a terminal, one line on standard
// error, redrawn in place while the numbers go by and cleared at the end of
// the series, and at the end of the run the closing message and the folders
// filled; for a listener (the progress notification), every change. Runs
// with neither a terminal nor a listener get no reporter at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

struct SeriesProgress {
  std::string series;    // the copied URL's file name
  std::int64_t num = 0;  // the number being fetched
  std::int64_t savedQty = 0;
  std::int64_t failedQty = 0;  // numbers not downloaded plus files not saved
  bool converting = false;     // the walk is over; the conversion pass runs
  std::int64_t waitSeconds = 0;  // waiting this long before a retry the server asked for
  // The walk goes from numFirst down to numMin; a conversion pass follows
  // it when convertsAfter.
  std::int64_t numFirst = 0;
  std::int64_t numMin = 0;
  bool convertsAfter = false;
  // The conversion pass: files done of those it converts.
  std::int64_t convertedQty = 0;
  std::int64_t convertQty = 0;
  // The series' place among the run's series so far, from 1; 0 when unknown.
  std::int64_t seriesIndex = 0;
  std::int64_t seriesQty = 0;
  bool finished = false;  // walked and converted to its end, not stopped
  bool packing = false;   // converted; the series goes into its archive
};

// Told of every change of a series' progress.
class ProgressListener {
 public:
  virtual void progressChanged(const SeriesProgress& progress) = 0;

 protected:
  ~ProgressListener() = default;
};

// The share of the series done, 0 to 100: the numbers walked, then the
// files converted, each half of it when a conversion pass follows the walk;
// 100 once it has finished.
int progressPercent(const SeriesProgress& progress);

// The terminal's words for the counts (terminal::kNumber, kSaved,
// kFailed; kWaiting while waiting; kConverting in place of the number
// while converting).
std::string progressCountsText(const SeriesProgress& progress);

// The line's text, at most `columns` - 1 display columns wide (the last
// column is left free so that no terminal wraps). A long series name is cut
// first, with "…"; control characters and invalid UTF-8 in it are replaced.
std::string progressLineText(const SeriesProgress& progress, int columns);

// Display width of UTF-8 text by Unicode's East Asian Width and general
// category: wide and fullwidth characters count 2, combining marks and
// format characters 0, everything else 1.
int displayWidth(std::string_view text);

class ProgressReporter {
 public:
  // A reporter writing to `fd`, or nullptr when `fd` is not a terminal.
  static std::unique_ptr<ProgressReporter> forTerminal(int fd);

  // For a run given its addresses on the command line, which always says
  // how it ended: forTerminal's reporter on a terminal, else one that
  // writes only the closing lines of runEnd.
  static std::unique_ptr<ProgressReporter> forCommandLine(int fd);

  // `fd` -1: no terminal; the reporter only tells its listener.
  explicit ProgressReporter(int fd, bool showsLine = true) : fd_(fd), showsLine_(showsLine) {}
  ~ProgressReporter();  // clears a line still shown
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  // From now on every change also goes to `listener`, which outlives the
  // reporter's use.
  void listen(ProgressListener* listener) { listener_ = listener; }

  // The place of the series about to start among the run's series so far.
  void seriesPosition(std::int64_t index, std::int64_t qty);
  // Redraws the line, cut to the terminal's current width (80 when unknown).
  void seriesUpdate(const SeriesProgress& progress);
  // The conversion pass has done `done` of the `total` files it converts.
  void conversionUpdate(std::int64_t done, std::int64_t total);
  // Clears the line, if one is shown; the listener is told that the series
  // has finished, unless a stop was asked for.
  void seriesEnd();
  // Prints `text` as a line of its own, where the progress line was (cleared
  // first); nothing when the reporter writes nowhere.
  void printLine(const std::string& text);
  // Clears the line and prints the run's closing notification text, then
  // each series folder filled, one a line.
  void runEnd(const std::string& closingText, const std::vector<std::filesystem::path>& folders);

 private:
  int columns() const;
  void write(std::string_view text) const;

  int fd_;
  bool showsLine_;  // the progress line is drawn; else only runEnd writes
  bool shown_ = false;
  ProgressListener* listener_ = nullptr;
  SeriesProgress last_;  // with the position and the conversion's counts
};

}  // namespace tovrin
