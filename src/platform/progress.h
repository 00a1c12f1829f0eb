// The progress of a series download: on a terminal, one line on standard
// error, redrawn in place while the numbers go by and cleared at the end of
// the series, and at the end of the run the closing message and the folders
// filled; for a listener (the progress notification), every change. Runs
// with neither a terminal nor a listener get no reporter at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
  // The walk goes from numFirst down to numMin.
  std::int64_t numFirst = 0;
  std::int64_t numMin = 0;
  // The files the conversion pass after the walk converts: during the walk
  // those of the pages saved so far; 0 when nothing converts after it (pages
  // converted during the walk are the walk's work). Then the files done.
  std::int64_t convertQty = 0;
  std::int64_t convertedQty = 0;
  // The series' place among the run's series so far, from 1; 0 when unknown.
  std::int64_t seriesIndex = 0;
  std::int64_t seriesQty = 0;
  bool finished = false;  // walked and converted to its end, not stopped
  bool packing = false;   // converted; the series goes into its archive
  // When the wait of waitSeconds ends; set by the reporter.
  std::chrono::steady_clock::time_point waitEnds{};
  // The share of the series already told: the bar never moves back, though
  // a page saved may add to the conversion's share.
  int percentAtLeast = 0;
};

// Told of every change of a series' progress.
class ProgressListener {
 public:
  virtual void progressChanged(const SeriesProgress& progress) = 0;

 protected:
  ~ProgressListener() = default;
};

// The share of the series done, 0 to 100: the numbers walked and the files
// the pass after the walk converted, of all the numbers and all the files
// it converts, each number and each file one step; 100 once it has
// finished, and never below percentAtLeast.
int progressPercent(const SeriesProgress& progress);

// `progress` as it reads at `now`: a wait's seconds counted down to its end,
// at least 1 while it is told.
SeriesProgress progressAt(const SeriesProgress& progress,
                          std::chrono::steady_clock::time_point now);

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
  // From now on the running series' count of the run's series follows
  // `waitingNow`, the series waiting after it (nothing when it cannot
  // tell), asked at most once a second as the series goes on: a series
  // handed over meanwhile counts at once.
  void followWaiting(std::function<std::optional<std::int64_t>()> waitingNow) {
    waitingNow_ = std::move(waitingNow);
  }
  // Redraws the line, cut to the terminal's current width (80 when unknown).
  void seriesUpdate(const SeriesProgress& progress);
  // The conversion pass has done `done` of the `total` files it converts.
  void conversionUpdate(std::int64_t done, std::int64_t total);
  // Clears the line, if one is shown; the listener is told that the series
  // has finished, unless it `stopped` short.
  void seriesEnd(bool stopped = false);
  // Prints `text` as a line of its own, where the progress line was (cleared
  // first); nothing when the reporter writes nowhere.
  void printLine(const std::string& text);
  // Clears the line and prints the run's closing notification text, then
  // each series folder filled, one a line.
  void runEnd(const std::string& closingText, const std::vector<std::filesystem::path>& folders);

 private:
  int columns() const;
  // The running series' count of series, asked again when its time has come.
  void placeRefresh();
  void write(std::string_view text) const;

  int fd_;
  bool showsLine_;  // the progress line is drawn; else only runEnd writes
  bool shown_ = false;
  ProgressListener* listener_ = nullptr;
  SeriesProgress last_;  // with the position and the conversion's counts
  bool seriesRunning_ = false;  // last_ is the running series' progress
  std::function<std::optional<std::int64_t>()> waitingNow_;
  std::chrono::steady_clock::time_point nextPlaceAsk_{};
};

}  // namespace tovrin
