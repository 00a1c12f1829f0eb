// The command line: its options, parsed with getopt_long from one table
// that also writes the usage text, and what they ask of the run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

struct CommandLine {
  enum class Action {
    download,    // the addresses of the operands, else of the clipboard
    help,        // print the usage text
    version,     // print the versions of the tool and its libraries
    queue,       // print what waits in the queue file
    checkConfig,  // print the configuration file's mistakes
    usageError,  // print `error` and the usage hint
  };
  Action action = Action::download;
  // The operands in their order; "-" stands for standard input. Empty: the
  // clipboard is read.
  std::vector<std::string> operands;
  std::string error;  // one line, for usageError
  std::string programName;  // the last component of argv[0]
  bool verbose = false;  // each request and its outcome on standard error
  // --cookies-from-browser: BROWSER[:PROFILE], in place of the setting.
  std::optional<std::string> cookiesFromBrowser;
  // --archive: KIND ("cbz"), in place of downloadSave.archive.
  std::optional<std::string> archive;
  // --trace: the file the run's timeline is written to.
  std::optional<std::string> trace;

  bool fromClipboard() const { return action == Action::download && operands.empty(); }
};

// Reads `args` (args[0] is the program's path). Options and operands may
// mix; "--" ends the options. The first option that names an action
// decides it; an unknown option, a missing argument, or operands beside an
// action other than download make a usageError.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The text of --help, for the program called `programName`.
std::string usageText(std::string_view programName);

// The line after a usage error that points to --help.
std::string usageHint(std::string_view programName);

}  // namespace tovrin
