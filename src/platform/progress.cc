/*
 * Turns a SeriesProgress into a percentage, a counts text and a terminal line of bounded width,
 * and implements the reporter that draws the line and tells a listener. Each seriesUpdate is
 * merged into last_, which carries the series' place, the conversion's counts and the share
 * already told from one update to the next. conversionUpdate changes last_ and tells the listener
 * without redrawing the line. seriesEnd closes a series, so that the next one's share starts from
 * 0 again.
 */
#include "platform/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>

#include "catalogue/messages.h"
#include "text/safe_text.h"
#include "text/text.h"

namespace tovrin {

namespace {

constexpr int kDefaultColumns = 80;
constexpr std::string_view kEllipsis = "…";

// East Asian wide and fullwidth characters take two columns; combining
// marks and format characters (zero-width space, joiners) none.
int charWidth(UChar32 c) {
  // The category is tested first because some combining marks, such as U+3099, are also wide by
  // East Asian Width and would otherwise count 2.
  if (U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_ME_MASK | U_GC_CF_MASK)) return 0;
  const int width = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

// Decodes the code point at `pos` and advances `pos` past it; an invalid
// sequence is shown as U+FFFD, and is as wide.
UChar32 nextChar(std::string_view text, size_t& pos) {
  const CodePointAt at = codePointAt(text, pos);
  pos = at.end;
  return at.c < 0 ? 0xFFFD : at.c;
}

// The longest head of `text` that fits in `width` columns, with the
// zero-width marks that belong to its last character.
std::string cutToWidth(std::string_view text, int width) {
  int used = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    int w = charWidth(nextChar(text, next));
    // A wide character that needs one column too many ends the head, which may then be one column
    // short of `width`.
    if (used + w > width) break;
    used += w;
    pos = next;
  }
  return std::string(text.substr(0, pos));
}

}  // namespace

int displayWidth(std::string_view text) {
  int width = 0;
  for (size_t pos = 0; pos < text.size();) width += charWidth(nextChar(text, pos));
  return width;
}

int progressPercent(const SeriesProgress& progress) {
  if (progress.finished || progress.packing) return 100;
  const std::int64_t numbers = std::max<std::int64_t>(progress.numFirst - progress.numMin + 1, 0);
  const std::int64_t toConvert = std::max<std::int64_t>(progress.convertQty, 0);
  // The number being fetched is not walked yet: from 10 down to 1, num 7 gives 10 - 7 = 3 steps of
  // 10. Once the pass runs, the whole walk counts.
  const std::int64_t walked =
      progress.converting ? numbers : std::clamp<std::int64_t>(progress.numFirst - progress.num,
                                                               0, numbers);
  const std::int64_t converted =
      progress.converting ? std::clamp<std::int64_t>(progress.convertedQty, 0, toConvert) : 0;
  const std::int64_t steps = numbers + toConvert;
  const int percent =
      steps > 0 ? static_cast<int>((walked + converted) * 100 / steps) : 0;
  return std::clamp(std::max(percent, progress.percentAtLeast), 0, 100);
}

SeriesProgress progressAt(const SeriesProgress& progress,
                          std::chrono::steady_clock::time_point now) {
  SeriesProgress at = progress;
  if (at.waitSeconds > 0 && at.waitEnds != std::chrono::steady_clock::time_point{}) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(at.waitEnds - now);
    // Rounding up makes 28.2 s left read 29. The bounds are valid because waitSeconds is above 0
    // here; a `now` before the wait began cannot raise the seconds above those told.
    at.waitSeconds = std::clamp<std::int64_t>(left.count(), 1, at.waitSeconds);
  }
  return at;
}

std::string progressCountsText(const SeriesProgress& progress) {
  return (progress.packing      ? std::string(terminal::kPacking)
          : progress.converting ? std::string(terminal::kConverting)
                                : terminal::kNumber + std::to_string(progress.num)) +
         (progress.waitSeconds > 0 ? "  " +
                                         (terminal::kWaiting +
                                          std::to_string(progress.waitSeconds)) +
                                         terminal::kSeconds
                                   : "") +
         "  " + terminal::kSaved + std::to_string(progress.savedQty) + "  " + terminal::kFailed +
         std::to_string(progress.failedQty);
}

std::string progressLineText(const SeriesProgress& progress, int columns) {
  const int limit = columns - 1;
  if (limit <= 0) return "";
  const std::string counts = progressCountsText(progress);
  std::string series = displayText(progress.series, /*keepLineFeeds=*/false);
  // At 80 columns, counts 24 wide leave 79 - 24 - 2 = 53 for the name. `room` may be negative;
  // below 2 a longer name is dropped and the counts are cut instead.
  const int room = limit - displayWidth(counts) - 2;  // two spaces before the counts
  if (displayWidth(series) <= room) return series + "  " + counts;
  if (room >= 2) return cutToWidth(series, room - 1) + std::string(kEllipsis) + "  " + counts;
  return cutToWidth(counts, limit);
}

std::unique_ptr<ProgressReporter> ProgressReporter::forTerminal(int fd) {
  if (!isatty(fd)) return nullptr;
  return std::make_unique<ProgressReporter>(fd);
}

std::unique_ptr<ProgressReporter> ProgressReporter::forCommandLine(int fd) {
  // Off a terminal the reporter keeps the descriptor, so printLine and runEnd still write to it.
  return std::make_unique<ProgressReporter>(fd, /*showsLine=*/isatty(fd) == 1);
}

// seriesEnd may still call the listener, so the listener must be alive here.
ProgressReporter::~ProgressReporter() { seriesEnd(); }

void ProgressReporter::seriesPosition(std::int64_t index, std::int64_t qty) {
  last_.seriesIndex = index;
  last_.seriesQty = qty;
}

void ProgressReporter::placeRefresh() {
  if (!waitingNow_ || last_.seriesIndex == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextPlaceAsk_) return;
  // Set before asking, so a callback that cannot tell is also left alone for a second.
  nextPlaceAsk_ = now + std::chrono::seconds(1);
  if (const std::optional<std::int64_t> waiting = waitingNow_()) {
    // The third series with two waiting after it makes 3 + 2 = 5.
    last_.seriesQty = last_.seriesIndex + *waiting;
  }
}

void ProgressReporter::seriesUpdate(const SeriesProgress& progress) {
  placeRefresh();
  SeriesProgress next = progress;
  next.finished = false;
  next.seriesIndex = last_.seriesIndex;
  next.seriesQty = last_.seriesQty;
  // Within a pass, conversionUpdate's counts win over the caller's. The first converting update
  // keeps its own, since last_ is not converting yet.
  if (progress.converting && last_.converting) {
    next.convertedQty = last_.convertedQty;
    next.convertQty = last_.convertQty;
  }
  // Each wait is told once, as it starts: it counts down from here.
  if (next.waitSeconds > 0 && next.waitEnds == std::chrono::steady_clock::time_point{}) {
    next.waitEnds = std::chrono::steady_clock::now() + std::chrono::seconds(next.waitSeconds);
  }
  // Taken from last_ before it is replaced: what was told so far becomes the floor, also when new
  // files to convert enlarge the total.
  next.percentAtLeast = seriesRunning_ ? progressPercent(last_) : 0;
  seriesRunning_ = true;
  last_ = next;
  if (listener_ != nullptr) listener_->progressChanged(last_);
  if (!showsLine_) return;
  std::string line = "\r";
  line += progressLineText(progress, columns());
  // Erases what a longer previous text left to the right.
  line += "\x1b[K";
  write(line);
  shown_ = true;
}

void ProgressReporter::conversionUpdate(std::int64_t done, std::int64_t total) {
  if (!last_.converting) return;
  placeRefresh();
  // The floor must be taken before the counts change, or a larger total could lower the share.
  last_.percentAtLeast = progressPercent(last_);
  last_.convertedQty = done;
  last_.convertQty = total;
  if (listener_ != nullptr) listener_->progressChanged(last_);
}

void ProgressReporter::seriesEnd(bool stopped) {
  // An empty series name means no update has come yet. Setting `finished` keeps a second call from
  // telling the listener twice.
  if (listener_ != nullptr && !last_.series.empty() && !last_.finished && !stopped) {
    last_.finished = true;
    listener_->progressChanged(last_);
  }
  // If this stayed set, the next series' first converting update would inherit this one's
  // conversion counts.
  last_.converting = false;
  last_.packing = false;
  seriesRunning_ = false;
  if (!shown_) return;
  write("\r\x1b[K");
  shown_ = false;
}

void ProgressReporter::printLine(const std::string& text) {
  if (fd_ < 0) return;
  write((shown_ ? "\r\x1b[K" : "") + displayText(text, /*keepLineFeeds=*/false) + "\n");
  shown_ = false;
}

void ProgressReporter::runEnd(const std::string& closingText,
                              const std::vector<std::filesystem::path>& folders) {
  // Comes first so that the listener hears the finish and the closing text starts on a cleared
  // line.
  seriesEnd();
  std::string text = displayText(closingText, /*keepLineFeeds=*/true) + "\n";
  for (const std::filesystem::path& folder : folders) {
    text += displayText(folder.string(), /*keepLineFeeds=*/false) + "\n";
  }
  write(text);
}

int ProgressReporter::columns() const {
  winsize size{};
  if (fd_ < 0) return kDefaultColumns;
  // The call can succeed and still report 0 columns, when no size was ever set.
  if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

// The line is only a courtesy: a failed write is dropped.
void ProgressReporter::write(std::string_view text) const {
  // A write may take only part of the text, so the loop goes on with the rest; an interrupted one
  // is repeated.
  while (fd_ >= 0 && !text.empty()) {
    ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace tovrin
