/*
 * Gives parseCommandLine plain vectors of arguments and compares the CommandLine it returns, field
 * by field. Two tables cover the accepted and the refused command lines; the tests after them take
 * the options that carry a value, each written both as a separate argument and after "=", and
 * leave the field empty when the option is absent. The last tests read the program's name, the
 * hint and the usage text. Each test builds its own input and shares no state with the others.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using Action = CommandLine::Action;

TEST(ParseCommandLine, ReadsActionsAndOperands) {
  // verbose has a default, so a row names it only when it expects true.
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::vector<std::string> operands;
    bool verbose = false;
  };
  // Rows worth keeping when the option table changes: "--verb" is the shortest form that tells
  // --verbose from --version, as "--ver" fits both; "-vh" sets verbose and still asks for help;
  // "-hV" keeps the first action within one cluster; after "--" even "-h" is an operand; and an
  // empty vector, without a program path, still parses as a download.
  const Case cases[] = {
      {{"/usr/bin/tovrin"}, Action::download, {}},
      {{"tovrin", "-v", "https://h/a1.jpg"}, Action::download, {"https://h/a1.jpg"}, true},
      {{"tovrin", "https://h/a1.jpg", "--verbose"}, Action::download, {"https://h/a1.jpg"}, true},
      {{"tovrin", "--verb"}, Action::download, {}, true},  // clipboard, and verbose
      {{"tovrin", "-vh"}, Action::help, {}, true},
      {{"tovrin", "https://h/a1.jpg", "-"}, Action::download, {"https://h/a1.jpg", "-"}},
      {{"tovrin", "-h"}, Action::help, {}},
      {{"tovrin", "--help"}, Action::help, {}},
      {{"tovrin", "--he"}, Action::help, {}},  // a unique abbreviation
      {{"tovrin", "-V"}, Action::version, {}},
      {{"tovrin", "--version"}, Action::version, {}},
      {{"tovrin", "--queue"}, Action::queue, {}},
      {{"tovrin", "--check-config"}, Action::checkConfig, {}},
      {{"tovrin", "--version", "--help"}, Action::version, {}},  // the first action
      {{"tovrin", "-hV"}, Action::help, {}},
      {{"tovrin", "--", "-h"}, Action::download, {"-h"}},
      {{}, Action::download, {}},
  };
  for (const Case& c : cases) {
    CommandLine line = parseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action) << ::testing::PrintToString(c.args);
    EXPECT_EQ(line.operands, c.operands) << ::testing::PrintToString(c.args);
    EXPECT_EQ(line.error, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(line.verbose, c.verbose) << ::testing::PrintToString(c.args);
  }
}

TEST(ParseCommandLine, ComplainsInOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // An error wins over an action already found: "--help --bogus" ends as usageError, not help.
  // Messages quote the option as typed, so "--que=1" is reported as '--que' and not as '--queue',
  // while "--bogus=1" loses its value. In "-xh" only the unknown letter is named. The path
  // "/opt/x/tovrin" shortens to "tovrin" in the prefix.
  const Case cases[] = {
      {{"/opt/x/tovrin", "--bogus"}, "tovrin: unknown option '--bogus'"},
      {{"tovrin", "--bogus=1"}, "tovrin: unknown option '--bogus'"},
      {{"tovrin", "-x"}, "tovrin: unknown option '-x'"},
      {{"tovrin", "https://h/a1.jpg", "-x"}, "tovrin: unknown option '-x'"},
      {{"tovrin", "--help", "--bogus"}, "tovrin: unknown option '--bogus'"},
      {{"tovrin", "--help=1"}, "tovrin: option '--help' takes no argument"},
      {{"tovrin", "--que=1"}, "tovrin: option '--que' takes no argument"},
      {{"tovrin", "--queue", "-xh"}, "tovrin: unknown option '-x'"},
      {{"tovrin", "--queue", "https://h/a1.jpg"},
       "tovrin: 'https://h/a1.jpg': an address goes with no option"},
      {{"tovrin", "--check-config", "https://h/a1.jpg"},
       "tovrin: 'https://h/a1.jpg': an address goes with no option"},
  };
  for (const Case& c : cases) {
    CommandLine line = parseCommandLine(c.args);
    EXPECT_EQ(line.action, Action::usageError) << ::testing::PrintToString(c.args);
    EXPECT_EQ(line.error, c.error) << ::testing::PrintToString(c.args);
    // Holds the table to the rule as well: a row that expected a line break would pass the
    // comparison above and fail here.
    EXPECT_EQ(line.error.find('\n'), std::string::npos);
  }
}

TEST(ParseCommandLine, TakesTheBrowserToReadCookiesFrom) {
  CommandLine line = parseCommandLine({"tovrin", "--cookies-from-browser", "firefox:work", "u"});
  EXPECT_EQ(line.action, Action::download);
  EXPECT_EQ(line.cookiesFromBrowser, "firefox:work");
  EXPECT_EQ(line.operands, std::vector<std::string>{"u"});
  // An option with a value may stand beside an action, where an operand would make a usageError;
  // the action stays checkConfig.
  line = parseCommandLine({"tovrin", "--check-config", "--cookies-from-browser=chromium"});
  EXPECT_EQ(line.action, Action::checkConfig);
  EXPECT_EQ(line.cookiesFromBrowser, "chromium");
  // nullopt means the option was not given, which lets the caller fall back to the configuration
  // file's setting.
  EXPECT_EQ(parseCommandLine({"tovrin"}).cookiesFromBrowser, std::nullopt);
  EXPECT_EQ(parseCommandLine({"tovrin", "--cookies-from-browser"}).error,
            "tovrin: option '--cookies-from-browser' needs an argument");
}

TEST(ParseCommandLine, TakesTheArchiveToPackInto) {
  CommandLine line = parseCommandLine({"tovrin", "--archive", "cbz", "u"});
  EXPECT_EQ(line.action, Action::download);
  EXPECT_EQ(line.archive, "cbz");
  EXPECT_EQ(line.operands, std::vector<std::string>{"u"});
  EXPECT_EQ(parseCommandLine({"tovrin", "--archive=cbz"}).archive, "cbz");
  EXPECT_EQ(parseCommandLine({"tovrin"}).archive, std::nullopt);
  // The kind is checked while parsing, so a wrong one ends as a usageError before a run begins.
  line = parseCommandLine({"tovrin", "--archive=zip", "u"});
  EXPECT_EQ(line.action, Action::usageError);
  EXPECT_EQ(line.error, "tovrin: unknown archive 'zip'; KIND is cbz");
  EXPECT_EQ(parseCommandLine({"tovrin", "--archive"}).error,
            "tovrin: option '--archive' needs an argument");
}

TEST(ParseCommandLine, TakesTheTraceFile) {
  CommandLine line = parseCommandLine({"tovrin", "--trace", "run.json", "u"});
  EXPECT_EQ(line.action, Action::download);
  EXPECT_EQ(line.trace, "run.json");
  EXPECT_EQ(line.operands, std::vector<std::string>{"u"});
  EXPECT_EQ(parseCommandLine({"tovrin", "--trace=t.json"}).trace, "t.json");
  EXPECT_EQ(parseCommandLine({"tovrin"}).trace, std::nullopt);
  // The option is the last argument here, so nothing is left for it to take.
  EXPECT_EQ(parseCommandLine({"tovrin", "--trace"}).error,
            "tovrin: option '--trace' needs an argument");
}

TEST(ParseCommandLine, NamesTheProgramAfterItsPath) {
  EXPECT_EQ(parseCommandLine({"/home/u/bin/grab"}).programName, "grab");
  // The hint uses the name it is handed, so a renamed program points to itself.
  EXPECT_EQ(usageHint("grab"), "Try 'grab --help' for more information.");
}

TEST(UsageText, ListsEveryOptionAndExitStatusWithinTheWidth) {
  const std::string text = usageText("tovrin");
  // The two status rows are searched with their line break and indentation, so that a 0 or 3
  // elsewhere in the text cannot match.
  for (const char* expected : {"Usage: tovrin [URL]...", "-h, --help", "-V, --version",
                               "--queue", "-v, --verbose", "\n  0  ", "\n  3  ", "man tovrin"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  // Walks the text line by line, each line taken to end in a newline, which the width leaves out:
  // with the first newline at 30, the width is 30 and the next line starts at 31.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    EXPECT_LE(end - start, 79u) << text.substr(start, end - start);
    start = end + 1;
  }
}

}  // namespace
}  // namespace tovrin
