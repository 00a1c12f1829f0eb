#include "app/command_line.h"

#include <getopt.h>

#include <cstddef>
#include <iterator>

#include "catalogue/messages.h"
#include "config/config_json.h"

namespace tovrin {
namespace {

using Action = CommandLine::Action;

// One option: how it is spelt, what --help says of it, and what it does to
// the command line.
struct OptionRow {
  const char* longName;
  char shortName;            // '\0': the long form only
  const char* argumentName;  // nullptr: takes no argument
  const char* description;
  void (*apply)(CommandLine& line, const char* argument);
};

// The first action named wins; later ones are ignored.
template <Action action>
void selectAction(CommandLine& line, const char* /*argument*/) {
  if (line.action == Action::download) line.action = action;
}

void setVerbose(CommandLine& line, const char* /*argument*/) { line.verbose = true; }

void setCookiesFromBrowser(CommandLine& line, const char* argument) {
  line.cookiesFromBrowser = argument;
}

void setTrace(CommandLine& line, const char* argument) { line.trace = argument; }

void setArchive(CommandLine& line, const char* argument) {
  if (isArchiveKind(argument)) {
    line.archive = argument;
  } else if (line.action != Action::usageError) {
    line.action = Action::usageError;
    line.error = fillIn(terminal::kUnknownArchive, {line.programName, argument});
  }
}

constexpr OptionRow kOptions[] = {
    {"help", 'h', nullptr, help::kOptionHelp, selectAction<Action::help>},
    {"version", 'V', nullptr, help::kOptionVersion, selectAction<Action::version>},
    {"queue", '\0', nullptr, help::kOptionQueue, selectAction<Action::queue>},
    {"check-config", '\0', nullptr, help::kOptionCheckConfig, selectAction<Action::checkConfig>},
    {"verbose", 'v', nullptr, help::kOptionVerbose, setVerbose},
    {"cookies-from-browser", '\0', "BROWSER[:PROFILE]", help::kOptionCookiesFromBrowser,
     setCookiesFromBrowser},
    {"archive", '\0', "KIND", help::kOptionArchive, setArchive},
    {"trace", '\0', "FILE", help::kOptionTrace, setTrace},
};

struct ExitStatusRow {
  int status;
  const char* meaning;
};

constexpr ExitStatusRow kExitStatuses[] = {
    {0, help::kExitSuccess},
    {1, help::kExitFailure},
    {2, help::kExitUsage},
    {3, help::kExitFilesFailed},
};

constexpr int kLongOnlyBase = 256;  // getopt values of options without a short form

int optionValue(std::size_t index) {
  const OptionRow& row = kOptions[index];
  return row.shortName != '\0' ? row.shortName : kLongOnlyBase + static_cast<int>(index);
}

const OptionRow* rowOfValue(int value) {
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    if (optionValue(i) == value) return &kOptions[i];
  }
  return nullptr;
}

std::string optionSpelling(const OptionRow& row) {
  std::string text = row.shortName != '\0' ? std::string("-") + row.shortName + ", " : "    ";
  text += std::string("--") + row.longName;
  if (row.argumentName != nullptr) text += std::string("=") + row.argumentName;
  return text;
}

// `text` broken into lines of at most `width` columns at spaces, each after
// `indent`, the first line's indent being `firstIndent` instead.
std::string wrapped(std::string_view text, const std::string& firstIndent,
                    const std::string& indent, std::size_t width) {
  std::string out;
  std::string line = firstIndent;
  bool lineEmpty = true;
  while (!text.empty()) {
    std::size_t space = text.find(' ');
    std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    if (!lineEmpty && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) line += ' ';
    line += word;
    lineEmpty = false;
  }
  return out + line + "\n";
}

std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string commandName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.empty() ? "tovrin" : name;
}

// The one-line complaint for getopt's answer `value` ('?' or ':'), from
// its optopt and the argument before its optind. optopt names the option
// (0 for an unknown long one); a long option known by its value is told
// from a short one by the argument it came in.
std::string optionError(int value, int failedOption, std::string_view argument,
                        const std::string& programName) {
  const std::string_view longSpelling = argument.substr(0, argument.find('='));
  const OptionRow* row = rowOfValue(failedOption);
  const bool isLong =
      failedOption == 0 ||
      (row != nullptr && argument.starts_with("--") && longSpelling.size() > 2 &&
       std::string_view(row->longName).starts_with(longSpelling.substr(2)));
  const std::string spelling = isLong ? std::string(longSpelling)
                                      : std::string("-") + static_cast<char>(failedOption);
  if (value == ':') return fillIn(terminal::kOptionNeedsArgument, {programName, spelling});
  if (row != nullptr) return fillIn(terminal::kOptionTakesNoArgument, {programName, spelling});
  return fillIn(terminal::kUnknownOption, {programName, spelling});
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  line.programName = commandName(args.empty() ? std::string() : args[0]);

  std::vector<option> longOptions;
  std::string shortOptions = ":";  // report a missing argument as ':'
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    const OptionRow& row = kOptions[i];
    const int hasArgument = row.argumentName != nullptr ? required_argument : no_argument;
    longOptions.push_back(option{row.longName, hasArgument, nullptr, optionValue(i)});
    if (row.shortName != '\0') {
      shortOptions += row.shortName;
      if (hasArgument == required_argument) shortOptions += ':';
    }
  }
  longOptions.push_back(option{nullptr, 0, nullptr, 0});

  // getopt_long reorders the vector it is given: it gets copies.
  std::vector<std::string> copies = args.empty() ? std::vector<std::string>{""} : args;
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

  optind = 0;  // start afresh, whatever an earlier parse left
  opterr = 0;  // the complaint is ours
  int value;
  while ((value = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(),
                              nullptr)) != -1) {
    const OptionRow* row = rowOfValue(value);
    if (value == '?' || value == ':' || row == nullptr) {
      line.action = Action::usageError;
      line.error = optionError(value, optopt, argv[optind - 1], line.programName);
      return line;
    }
    row->apply(line, optarg);
    if (line.action == Action::usageError) return line;
  }
  for (int i = optind; i < argc; ++i) line.operands.push_back(argv[i]);
  if (line.action != Action::download && !line.operands.empty()) {
    line.error = fillIn(terminal::kOperandWithOption, {line.programName, line.operands.front()});
    line.action = Action::usageError;
  }
  return line;
}

std::string usageText(std::string_view programName) {
  const std::string name(programName);
  constexpr std::size_t kWidth = 79;
  std::string text = fillIn(help::kUsage, {name, name, name});
  text += wrapped(help::kDescription, "", "", kWidth);
  text += "\n";
  text += wrapped(fillIn(help::kFiles, {name, name, name, name, name}), "", "", kWidth);
  text += std::string("\n") + help::kHeadingOptions + "\n";
  constexpr std::size_t kOptionColumn = 24;
  const std::string indent(kOptionColumn, ' ');
  for (const OptionRow& row : kOptions) {
    std::string spelling = "  " + optionSpelling(row);
    if (spelling.size() + 2 > kOptionColumn) {  // the description starts below
      text += spelling + "\n";
      spelling.clear();
    }
    text += wrapped(row.description, padded(spelling, kOptionColumn), indent, kWidth);
  }
  text += std::string("\n") + help::kHeadingExitStatus + "\n";
  for (const ExitStatusRow& row : kExitStatuses) {
    text += wrapped(row.meaning, "  " + std::to_string(row.status) + "  ", "     ", kWidth);
  }
  text += std::string("\n") + help::kManualPointer + "\n";
  return text;
}

std::string usageHint(std::string_view programName) {
  return fillIn(terminal::kUsageHint, {programName});
}

}  // namespace tovrin
