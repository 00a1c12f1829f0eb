/*
 * Checks the progress functions and the reporter that uses them. Line text, display width,
 * percentages and waits are pure functions and run over tables of cases. The reporter is driven
 * through its public calls, either against the slave side of a pseudo-terminal, whose output is
 * read back from the master side, or with descriptor -1 and a RecordingListener that keeps what it
 * is told. The order of the calls matters in the reporter tests, since each update builds on what
 * the reporter remembers of the previous one.
 */
#include "platform/progress.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Fills the first five fields in declaration order and leaves the rest at their defaults: no wait,
// no place, and numFirst and numMin both 0. Tests that need a range or files to convert set those
// fields afterwards.
SeriesProgress at(std::string series, std::int64_t num, std::int64_t saved, std::int64_t failed,
                  bool converting = false) {
  return {std::move(series), num, saved, failed, converting};
}

TEST(ProgressLineTextTest, FormatsAndCutsToTheColumns) {
  struct Case {
    const char* what;
    SeriesProgress progress;
    int columns;
    std::string expected;
  };
  // In "no room for the name" the limit is 12 columns and the counts alone take 22, so the name is
  // dropped and the counts are cut: 番号, a space, 3, two spaces and 保存 take 2 * 2 + 1 + 1 + 2 + 2 *
  // 2 = 12.
  const std::vector<Case> cases = {
      {"fits", at("page120.jpg", 119, 1, 0), 80, "page120.jpg  番号 119  保存 1  失敗 0"},
      {"converting", at("page120.jpg", 1, 118, 2, true), 80,
       "page120.jpg  変換中  保存 118  失敗 2"},
      {"waiting", {"page120.jpg", 7, 3, 0, false, 2}, 80,
       "page120.jpg  番号 7  待機中 2秒  保存 3  失敗 0"},
      // counts: 番号 7  保存 0  失敗 0 = 22 columns; 31 - 1 - 22 - 2 = 6 for the name
      {"long name cut", at("verylongname007.png", 7, 0, 0), 31, "veryl…  番号 7  保存 0  失敗 0"},
      {"exact fit", at("abcdef", 7, 0, 0), 31, "abcdef  番号 7  保存 0  失敗 0"},
      // wide characters count 2: 5 columns leave room for two of them and "…"
      {"wide name cut", at("第一巻の頁012.jpg", 12, 0, 0), 31, "第一…  番号 12  保存 0  失敗 0"},
      {"controls replaced", at("a\x1b[2Jb\x07.jpg", 3, 0, 0), 80,
       "a\uFFFD[2Jb\uFFFD.jpg  番号 3  保存 0  失敗 0"},
      {"invalid utf-8 replaced",
       at("p\xff"
          "1.jpg",
          1, 0, 0),
       80, "p\uFFFD1.jpg  番号 1  保存 0  失敗 0"},
      {"no room for the name", at("page.jpg", 3, 0, 0), 13, "番号 3  保存"},
      {"one column", at("page.jpg", 3, 0, 0), 1, ""},
      {"no columns", at("page.jpg", 3, 0, 0), 0, ""},
  };
  for (const Case& c : cases) {
    std::string line = progressLineText(c.progress, c.columns);
    EXPECT_EQ(line, c.expected) << c.what;
    // Checked apart from the text, as an expected string typed too wide would pass the comparison
    // above. With 0 columns the bound would be -1, which even an empty line exceeds, hence the
    // max.
    EXPECT_LE(displayWidth(line), std::max(c.columns - 1, 0)) << c.what;
  }
}

TEST(DisplayWidthTest, CountsWideAndZeroWidthCharacters) {
  // か with U+3099 is 2 + 0, although the mark is itself wide by East Asian Width: its category
  // decides. The halfwidth katakana shows that the width follows the property and not the script.
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 0},           {"abc", 3}, {"保存", 4}, {"ｱ", 1},  // halfwidth katakana
      {"Ａ", 2},                                             // fullwidth latin
      {"e\u0301", 1},                                        // combining acute accent
      {"か\u3099", 2},                                       // combining voiced sound mark
      {"\U0001F600", 2},                                     // emoji
      {"…", 1},
      {"\U0001F680", 2},                                     // rocket: wide emoji
      {"\u2705", 2},                                         // check mark: wide emoji
      {"\u05D0\u0591", 1},                                   // Hebrew accent: a mark
      {"\u0915\u0902", 1},                                   // Devanagari anusvara: a mark
      {"a\u200Bb", 2},                                       // zero-width space: format
      {"\uAC00", 2},                                         // Hangul syllable
      {"\U00020000", 2},                                     // CJK extension B
  };
  for (const auto& [text, width] : cases) EXPECT_EQ(displayWidth(text), width) << text;
}

// A pseudo-terminal whose slave side the reporter writes to.
class Pty {
 public:
  // A failed step leaves slave_ at -1 and ok() false, so a test asserts ok() before it uses the
  // terminal. O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling
  // terminal.
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    termios mode{};
    if (slave_ >= 0 && tcgetattr(slave_, &mode) == 0) {
      // Raw mode turns off output processing, which would otherwise change each "\n" the reporter
      // writes into "\r\n" and break the exact comparisons.
      cfmakeraw(&mode);
      tcsetattr(slave_, TCSANOW, &mode);
    }
  }
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int slave() const { return slave_; }

  // Sets the size that the reporter's columns() reads back through TIOCGWINSZ. The reporter asks
  // at each redraw, so a call takes effect from the next seriesUpdate on.
  void setColumns(unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ioctl(slave_, TIOCSWINSZ, &size);
  }

  // Everything written to the slave so far.
  std::string drain() {
    std::string out;
    pollfd ready{master_, POLLIN, 0};
    // The slave is still open, so there is no end of file to wait for and a plain read would block
    // once the data is used up. 200 ms without new output counts as the end.
    while (poll(&ready, 1, 200) > 0 && (ready.revents & POLLIN)) {
      char buffer[4096];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  // -1 means not open; the destructor closes only what was opened.
  int master_ = -1;
  int slave_ = -1;
};

TEST(ProgressReporterTest, OnlyForATerminal) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // A pipe is a valid open descriptor, so this shows that being a terminal is what counts.
  EXPECT_EQ(ProgressReporter::forTerminal(pipeFds[1]), nullptr);
  close(pipeFds[0]);
  close(pipeFds[1]);

  Pty pty;
  ASSERT_TRUE(pty.ok());
  EXPECT_NE(ProgressReporter::forTerminal(pty.slave()), nullptr);
}

TEST(ProgressReporterTest, ACommandLineRunAlwaysGetsItsClosingLines) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  {
    auto reporter = ProgressReporter::forCommandLine(pipeFds[1]);
    ASSERT_NE(reporter, nullptr);
    reporter->seriesUpdate(at("page.jpg", 2, 1, 0));  // no progress line off a terminal
    // Writes no clear sequence either, since no line was drawn; the exact comparison below would
    // show one.
    reporter->seriesEnd();
    reporter->runEnd("全てのダウンロードが完了しました。", {"/d/_a"});
  }
  // With the write end closed, the read below returns 0 instead of blocking if the reporter wrote
  // nothing.
  close(pipeFds[1]);
  char buffer[256];
  // One read is enough: runEnd puts the text and the folders into one string, here 58 bytes, and
  // it is already in the pipe.
  const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
  close(pipeFds[0]);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0),
            "全てのダウンロードが完了しました。\n/d/_a\n");

  Pty pty;
  ASSERT_TRUE(pty.ok());
  pty.setColumns(80);
  // The reporter is a temporary, destroyed at the end of this statement. Its destructor clears the
  // line, which gives the second "\r\x1b[K" in the expected output.
  ProgressReporter::forCommandLine(pty.slave())->seriesUpdate(at("page.jpg", 2, 1, 0));
  EXPECT_EQ(pty.drain(), "\rpage.jpg  番号 2  保存 1  失敗 0\x1b[K\r\x1b[K");
}

TEST(ProgressReporterTest, RedrawsInPlaceAndClears) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  pty.setColumns(31);
  auto reporter = ProgressReporter::forTerminal(pty.slave());
  ASSERT_NE(reporter, nullptr);

  reporter->seriesEnd();  // nothing shown yet: nothing written
  reporter->seriesUpdate(at("verylongname007.png", 7, 0, 0));
  // A redraw needs no clear before it: the carriage return goes back to the start, and the erase
  // after the text removes any rest.
  reporter->seriesUpdate(at("verylongname007.png", 6, 1, 0));
  reporter->seriesEnd();
  // The first call already cleared the line and reset shown_, so this one adds nothing to the
  // output.
  reporter->seriesEnd();
  EXPECT_EQ(pty.drain(),
            "\rveryl…  番号 7  保存 0  失敗 0\x1b[K"
            "\rveryl…  番号 6  保存 1  失敗 0\x1b[K"
            "\r\x1b[K");
}

TEST(ProgressReporterTest, RunEndClearsTheLineThenPrintsTheTextAndTheFolders) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  pty.setColumns(80);
  auto reporter = ProgressReporter::forTerminal(pty.slave());
  ASSERT_NE(reporter, nullptr);

  reporter->seriesUpdate(at("page.jpg", 2, 1, 0));
  // The line feed inside the closing text is kept, unlike one given to printLine, so the message
  // takes two lines before the folders.
  reporter->runEnd("全処理完了。ただし失敗があります。\nダウンロード失敗したファイル：1",
                   {"/home/u/Desktop/tovrin_dl/_a", "/home/u/Desktop/tovrin_dl/_b"});
  // No line is shown by now, so the text comes without a clear sequence, and an empty folder list
  // adds nothing after it.
  reporter->runEnd("有効なURLがありません。", {});
  reporter.reset();  // nothing left to clear
  EXPECT_EQ(pty.drain(),
            "\rpage.jpg  番号 2  保存 1  失敗 0\x1b[K"
            "\r\x1b[K"
            "全処理完了。ただし失敗があります。\nダウンロード失敗したファイル：1\n"
            "/home/u/Desktop/tovrin_dl/_a\n/home/u/Desktop/tovrin_dl/_b\n"
            "有効なURLがありません。\n");
}

TEST(ProgressReporterTest, APrintedLineTakesThePlaceOfTheProgressLine) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  pty.setColumns(80);
  auto reporter = ProgressReporter::forTerminal(pty.slave());
  ASSERT_NE(reporter, nullptr);
  reporter->seriesUpdate(at("page.jpg", 2, 1, 0));
  // The line feed in the text becomes U+FFFD, so the message stays on one line.
  reporter->printLine("連番を書庫にまとめられず。a\nb：file:///x/");
  // The call before has reset shown_, so this text follows directly, with no clear sequence that
  // would erase anything.
  reporter->printLine("2");
  EXPECT_EQ(pty.drain(),
            "\rpage.jpg  番号 2  保存 1  失敗 0\x1b[K"
            "\r\x1b[K連番を書庫にまとめられず。a\uFFFDb：file:///x/\n2\n");
  // Without a terminal or closing lines, nowhere to print.
  ProgressReporter(-1, false).printLine("nothing");
}

TEST(ProgressReporterTest, RunEndShowsNoControlCharacters) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  ProgressReporter reporter(pty.slave());
  // Printed raw, the sequence in the text would clear the screen and the one in the folder name
  // would set the window title. No progress line was drawn before, so runEnd adds no clear
  // sequence, whose own escape character would fail the checks below.
  reporter.runEnd("URLの解析でエラー\nhttps://h/\x1b[2J.jpg", {"/d/\x1b]0;x\x07"});
  const std::string out = pty.drain();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
  // One line feed is inside the text, one follows it and one follows the folder.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
}

TEST(ProgressReporterTest, UnknownWidthMeansEightyColumnsAndDestructionClears) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  // The size request succeeds but reports 0 columns, which the reporter treats like an unknown
  // width.
  pty.setColumns(0);
  {
    ProgressReporter reporter(pty.slave());
    reporter.seriesUpdate(at(std::string(100, 'x'), 1, 0, 0));
  }
  std::string out = pty.drain();
  ASSERT_EQ(out.substr(0, 1), "\r");
  // The clear sequence is 4 bytes long and comes from the destructor, as the inner block has
  // ended.
  ASSERT_EQ(out.substr(out.size() - 4), "\r\x1b[K");
  // Takes what lies between the leading carriage return and the first erase; the - 1 makes up for
  // starting at index 1.
  std::string line = out.substr(1, out.find("\x1b[K") - 1);
  // The counts take 22 columns, so the name has 79 - 22 - 2 = 55: 54 letters and the ellipsis.
  // Together that is 54 + 1 + 2 + 22 = 79.
  EXPECT_EQ(displayWidth(line), 79);
}

// A walk from 10 down to 1: each number walked is a step, and so is each
// file the pass after the walk converts.
TEST(ProgressPercentTest, FollowsTheNumbersWalkedAndTheFilesLeftToConvert) {
  struct Row {
    const char* what;
    std::int64_t num;
    bool converting;
    std::int64_t converted;
    std::int64_t toConvert;
    int atLeast;
    int percent;
  };
  // Worked from the code: the last number with two files is 9 of 10 + 2 steps, 75. "Pass, a
  // quarter" is 10 + 2 of 18, 66.7 cut to 66. "Never below what was told" is 3 of 20, 15, raised
  // to 40. Converted files beyond the total and a number above the first are clamped, so neither
  // leaves the range.
  const std::vector<Row> rows = {
      {"first number", 10, false, 0, 0, 0, 0},
      {"fourth number", 7, false, 0, 0, 0, 30},
      {"last number", 1, false, 0, 0, 0, 90},
      {"nothing to convert: the walk is the whole", 1, true, 0, 0, 0, 100},
      {"first number, files to convert", 10, false, 0, 10, 0, 0},
      {"last number, ten files to convert", 1, false, 0, 10, 0, 45},
      {"last number, two files to convert", 1, false, 0, 2, 0, 75},
      {"pass starts", 1, true, 0, 10, 0, 50},
      {"pass, a quarter", 1, true, 2, 8, 0, 66},
      {"pass done", 1, true, 8, 8, 0, 100},
      {"counts beyond the total", 1, true, 9, 8, 0, 100},
      {"number above the first", 11, false, 0, 0, 0, 0},
      {"never below what was told", 7, false, 0, 10, 40, 40},
      {"above what was told", 7, false, 0, 0, 20, 30},
  };
  for (const Row& row : rows) {
    SeriesProgress progress = at("page010.jpg", row.num, 0, 0, row.converting);
    progress.numFirst = 10;
    progress.numMin = 1;
    progress.convertedQty = row.converted;
    progress.convertQty = row.toConvert;
    progress.percentAtLeast = row.atLeast;
    EXPECT_EQ(progressPercent(progress), row.percent) << row.what;
  }
  // A default progress still has one step, since numFirst and numMin are both 0 and the range
  // includes both ends; that step is not walked.
  EXPECT_EQ(progressPercent({}), 0);
  SeriesProgress finished = at("page010.jpg", 4, 0, 0);
  // Makes the counts irrelevant: progressPercent returns before it looks at them.
  finished.finished = true;
  EXPECT_EQ(progressPercent(finished), 100);
}

// A wait counts down by whole seconds to its end, and says 1 until the
// request starts.
TEST(ProgressAtTest, CountsAWaitDown) {
  using namespace std::chrono_literals;
  // A fixed time point passed in as `now` keeps the test independent of the real clock.
  const std::chrono::steady_clock::time_point start{100s};
  SeriesProgress waiting = at("p.jpg", 7, 3, 0);
  waiting.waitSeconds = 30;
  waiting.waitEnds = start + 30s;
  struct Row {
    std::chrono::milliseconds after;
    std::int64_t seconds;
  };
  // After 400 ms, 29.6 s are left and read 30; after 1001 ms, 28.999 s read 29. At 45 s the wait
  // is 15 s over and is held at 1. Five seconds before the start, 35 s would be left, held at the
  // 30 told.
  const std::vector<Row> rows = {{0ms, 30}, {400ms, 30}, {1000ms, 29}, {1001ms, 29},
                                 {29500ms, 1}, {30000ms, 1}, {45000ms, 1}, {-5000ms, 30}};
  for (const Row& row : rows) {
    EXPECT_EQ(progressAt(waiting, start + row.after).waitSeconds, row.seconds)
        << row.after.count();
  }
  // Not waiting, or a wait the reporter never timed: as it stands.
  EXPECT_EQ(progressAt(at("p.jpg", 7, 3, 0), start).waitSeconds, 0);
  SeriesProgress untimed = at("p.jpg", 7, 3, 0);
  untimed.waitSeconds = 5;
  EXPECT_EQ(progressAt(untimed, start + 3s).waitSeconds, 5);
}

// Copies each progress it hears, because the reporter passes a reference to its own last_, which
// the next update overwrites. Declare it before the reporter: the reporter is then destroyed
// first, and its destructor may still call the listener.
class RecordingListener : public ProgressListener {
 public:
  void progressChanged(const SeriesProgress& progress) override { seen.push_back(progress); }
  std::vector<SeriesProgress> seen;
};

// Without a terminal the reporter writes nothing and tells its listener
// each change, with the series' place and the conversion's counts.
TEST(ProgressReporterTest, TellsItsListenerWithThePlaceAndTheConversionCounts) {
  RecordingListener listener;
  ProgressReporter reporter(-1, /*showsLine=*/false);
  reporter.listen(&listener);
  reporter.seriesPosition(2, 3);
  reporter.seriesUpdate(at("b.jpg", 4, 0, 0));
  reporter.conversionUpdate(1, 4);  // no pass yet: nothing to tell
  // The pass begins here. The reporter was not converting before, so the counts of this update,
  // both 0, are taken as they are.
  reporter.seriesUpdate(at("b.jpg", 1, 4, 0, true));
  reporter.conversionUpdate(1, 4);
  // Carries counts of 0 again, but the pass is already running, so the listener still hears 1 of
  // 4.
  reporter.seriesUpdate(at("b.jpg", 1, 4, 0, true));
  reporter.seriesEnd();
  reporter.seriesEnd();  // told once
  reporter.seriesPosition(3, 3);
  // Converting from its first update on, yet told with 0 of 0: seriesEnd has cleared the flag that
  // would carry over the 1 of 4 of b.jpg.
  reporter.seriesUpdate(at("c.jpg", 9, 0, 0, true));
  // Ends c.jpg itself, which gives the last expected entry, the finished one. The text goes
  // nowhere, as the descriptor is -1.
  reporter.runEnd("全てのダウンロードが完了しました。", {"/d/_a"});

  // Leaves out percentAtLeast and the wait, which have tests of their own, so that the expected
  // rows stay short.
  struct Seen {
    std::string series;
    std::int64_t index, qty, converted, toConvert;
    bool finished;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const SeriesProgress& p : listener.seen) {
    seen.push_back({p.series, p.seriesIndex, p.seriesQty, p.convertedQty, p.convertQty,
                    p.finished});
  }
  const std::vector<Seen> expected = {
      {"b.jpg", 2, 3, 0, 0, false}, {"b.jpg", 2, 3, 0, 0, false}, {"b.jpg", 2, 3, 1, 4, false},
      {"b.jpg", 2, 3, 1, 4, false}, {"b.jpg", 2, 3, 1, 4, true},  {"c.jpg", 3, 3, 0, 0, false},
      {"c.jpg", 3, 3, 0, 0, true}};
  EXPECT_EQ(seen, expected);
}

// A page that turns out to need converting adds a step, but the share
// told does not move back; the next series starts from 0 again.
TEST(ProgressReporterTest, TheShareToldNeverMovesBackWithinASeries) {
  RecordingListener listener;
  ProgressReporter reporter(-1, /*showsLine=*/false);
  reporter.listen(&listener);
  // Gives each update the same walk from 10 to 1 and leaves convertedQty at 0; only
  // conversionUpdate moves that count.
  const auto update = [&](const char* series, std::int64_t num, std::int64_t toConvert,
                          bool converting = false) {
    SeriesProgress progress = at(series, num, 0, 0, converting);
    progress.numFirst = 10;
    progress.numMin = 1;
    progress.convertQty = toConvert;
    reporter.seriesUpdate(progress);
  };
  update("a.jpg", 6, 0);  // 40
  update("a.jpg", 5, 6);  // 5 of 16: 31, held at 40
  update("a.jpg", 1, 6);  // 9 of 16: 56
  update("a.jpg", 1, 6, true);  // 10 of 16: 62
  reporter.conversionUpdate(3, 6);  // 13 of 16: 81
  // Tells the finish, which reads 100, and ends the running series. Without the latter, b.jpg
  // would be held at 100 instead of starting at 10.
  reporter.seriesEnd();
  update("b.jpg", 9, 0);  // 10
  std::vector<int> percents;
  // Each recorded copy holds the floor of its own moment, so the shares come out as they were when
  // told.
  for (const SeriesProgress& p : listener.seen) percents.push_back(progressPercent(p));
  EXPECT_EQ(percents, (std::vector<int>{40, 40, 56, 62, 81, 100, 10}));
}

// A wait is timed from when it is told.
TEST(ProgressReporterTest, TimesAWaitFromWhenItIsTold) {
  RecordingListener listener;
  ProgressReporter reporter(-1, /*showsLine=*/false);
  reporter.listen(&listener);
  SeriesProgress waiting = at("p.jpg", 7, 3, 0);
  waiting.waitSeconds = 30;
  // The reporter reads the clock itself at some point between `before` and `after`, so the end of
  // the wait can only be checked to lie within those two times plus 30 s.
  const auto before = std::chrono::steady_clock::now();
  reporter.seriesUpdate(waiting);
  reporter.seriesUpdate(at("p.jpg", 7, 3, 0));
  const auto after = std::chrono::steady_clock::now();
  ASSERT_EQ(listener.seen.size(), 2u);
  EXPECT_GE(listener.seen[0].waitEnds, before + std::chrono::seconds(30));
  EXPECT_LE(listener.seen[0].waitEnds, after + std::chrono::seconds(30));
  // An update without a wait does not inherit the end of the earlier one.
  EXPECT_EQ(listener.seen[1].waitEnds, std::chrono::steady_clock::time_point{});
}

// The running series' count follows the series waiting after it, asked
// at most once a second; a series that cannot tell keeps the count.
TEST(ProgressReporterTest, ThePlaceFollowsTheSeriesWaiting) {
  RecordingListener listener;
  ProgressReporter reporter(-1, /*showsLine=*/false);
  reporter.listen(&listener);
  // The second answer should stay unused: a second question would make the count 1 + 5 = 6 and
  // raise `asked` to 2.
  std::vector<std::optional<std::int64_t>> answers = {1, 5};
  int asked = 0;
  reporter.followWaiting([&]() -> std::optional<std::int64_t> { return answers[asked++]; });
  reporter.seriesUpdate(at("a.jpg", 4, 0, 0));  // no place yet: nothing to ask
  // The index must be above 0 before the reporter asks; the quantity given here is replaced by the
  // first answer, 1 + 1 = 2.
  reporter.seriesPosition(1, 1);
  reporter.seriesUpdate(at("a.jpg", 3, 0, 0));  // a series handed over meanwhile
  // Holds as long as both updates run within one second of each other.
  reporter.seriesUpdate(at("a.jpg", 2, 0, 0));  // within the second: not asked
  ASSERT_EQ(listener.seen.size(), 3u);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(listener.seen[0].seriesQty, 0);
  EXPECT_EQ(listener.seen[1].seriesQty, 2);
  EXPECT_EQ(listener.seen[2].seriesQty, 2);

  ProgressReporter unknown(-1, /*showsLine=*/false);
  unknown.listen(&listener);
  // Without an answer the reporter leaves seriesQty as seriesPosition set it, here 3.
  unknown.followWaiting([] { return std::optional<std::int64_t>(); });
  unknown.seriesPosition(2, 3);
  unknown.seriesUpdate(at("b.jpg", 3, 0, 0));
  EXPECT_EQ(listener.seen.back().seriesQty, 3);
}

// A series stopped short is not told as finished: its bar does not fill.
TEST(ProgressReporterTest, ASeriesStoppedShortIsNotToldAsFinished) {
  RecordingListener listener;
  ProgressReporter reporter(-1, /*showsLine=*/false);
  reporter.listen(&listener);
  reporter.seriesUpdate(at("a.jpg", 4, 0, 0));
  // Ends the running series without a call to the listener, so a.jpg leaves only the entry of its
  // update.
  reporter.seriesEnd(/*stopped=*/true);
  reporter.seriesUpdate(at("b.jpg", 4, 0, 0));
  reporter.seriesEnd();
  std::vector<std::pair<std::string, bool>> seen;
  for (const SeriesProgress& p : listener.seen) seen.emplace_back(p.series, p.finished);
  // Two entries for b.jpg, its update and its finish, show that the stop before it does not
  // silence the next series.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"a.jpg", false}, {"b.jpg", false}, {"b.jpg", true}}));
}

}  // namespace
}  // namespace tovrin
