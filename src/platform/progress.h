// The progress line of a series download on a terminal: one line on standard
// error, redrawn in place while the numbers go by and cleared at the end of
// the series; at the end of the run, the closing message and the folders
// filled. Runs without a terminal (a keyboard shortcut, a launcher) get no
// reporter at all.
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
};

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

  explicit ProgressReporter(int fd, bool showsLine = true) : fd_(fd), showsLine_(showsLine) {}
  ~ProgressReporter();  // clears a line still shown
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  // Redraws the line, cut to the terminal's current width (80 when unknown).
  void seriesUpdate(const SeriesProgress& progress);
  // Clears the line, if one is shown.
  void seriesEnd();
  // Clears the line and prints the run's closing notification text, then
  // each series folder filled, one a line.
  void runEnd(const std::string& closingText, const std::vector<std::filesystem::path>& folders);

 private:
  int columns() const;
  void write(std::string_view text) const;

  int fd_;
  bool showsLine_;  // the progress line is drawn; else only runEnd writes
  bool shown_ = false;
};

}  // namespace tovrin
