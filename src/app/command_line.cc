#include "app/command_line.h"

#include <getopt.h>

#include <cstddef>
#include <iterator>

namespace tovrin {
namespace {

using Action = CommandLine::Action;

// One option: how it is spelt, what --help says of it, and what it does to
// the command line. The README's option table says the same, word for word.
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

constexpr OptionRow kOptions[] = {
    {"help", 'h', nullptr, "print this help and exit", selectAction<Action::help>},
    {"version", 'V', nullptr, "print the versions of the tool, libcurl and libwebp and exit",
     selectAction<Action::version>},
    {"queue", '\0', nullptr,
     "print the addresses waiting in the queue file, one a line, after the process ID of the "
     "working run and its address in progress, and exit; the file is read under its lock and "
     "left as it is",
     selectAction<Action::queue>},
    {"check-config", '\0', nullptr,
     "read the configuration file as a run does and print each mistake with its key's path, or "
     "OK and the file's path, and exit; each key that is not a setting is named, with the "
     "nearest setting, as a warning that leaves the exit status alone; nothing is created or "
     "written, and the clipboard is not read",
     selectAction<Action::checkConfig>},
    {"verbose", 'v', nullptr,
     "print each request on standard error, one line each: the address asked, its status, size, "
     "time taken and final address, and each wait for Retry-After, retry, change of spelling, "
     "page saved before and conversion; passwords in addresses are masked, and no header value "
     "or cookie is printed",
     setVerbose},
};

struct ExitStatusRow {
  int status;
  const char* meaning;
};

// The README's exit status table says the same, word for word.
constexpr ExitStatusRow kExitStatuses[] = {
    {0, "every address was downloaded, saved and converted, or handed to the working run; "
        "with addresses from the clipboard, every normal end"},
    {1, "the queue file cannot be used, the executable's location is unknown, or no clipboard "
        "tool is installed; with --check-config, the configuration file has a mistake"},
    {2, "a usage error, or no usable address among the arguments or standard input"},
    {3, "addresses from the arguments or standard input, and files that failed to download, "
        "save or convert"},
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
  const std::string head = programName + ": option '" + spelling + "' ";
  if (value == ':') return head + "needs an argument";
  if (row != nullptr) return head + "takes no argument";
  return programName + ": unknown option '" + spelling + "'";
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
  }
  for (int i = optind; i < argc; ++i) line.operands.push_back(argv[i]);
  if (line.action != Action::download && !line.operands.empty()) {
    line.error = line.programName + ": '" + line.operands.front() +
                 "': an address goes with no option";
    line.action = Action::usageError;
  }
  return line;
}

std::string usageText(std::string_view programName) {
  const std::string name(programName);
  constexpr std::size_t kWidth = 79;
  std::string text = "Usage: " + name + " [URL]...\n" +
                     "  or:  " + name + " -\n" +
                     "  or:  " + name + " OPTION\n";
  text += wrapped(
      "Downloads the numbered image series whose last image each URL names, from its number "
      "down to the configured minimum, into a folder of its own, and converts each series to "
      "one format. Without a URL the addresses come from the clipboard, one a line; with \"-\" "
      "from standard input. Only http and https addresses with a configured image extension "
      "are taken. A run started while another works hands its addresses to that run.",
      "", "", kWidth);
  text += "\n";
  text += wrapped("Files: " + name + "_config.json, " + name + ".log and " + name +
                      "_que.txt beside the executable, or, when its folder is not writable, "
                      "in ~/.config/" + name + "/ and ~/.local/state/" + name + "/.",
                  "", "", kWidth);
  text += "\nOptions:\n";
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
  text += "\nExit status:\n";
  for (const ExitStatusRow& row : kExitStatuses) {
    text += wrapped(row.meaning, "  " + std::to_string(row.status) + "  ", "     ", kWidth);
  }
  text += "\nThe configuration, the notifications and the log: man tovrin\n";
  return text;
}

std::string usageHint(std::string_view programName) {
  return "Try '" + std::string(programName) + " --help' for more information.";
}

}  // namespace tovrin
