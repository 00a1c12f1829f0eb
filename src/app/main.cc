// Process entry: reads the command line and runs what it asks for; a
// download on the real desktop (app/download_run.h).
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/config_check.h"
#include "app/download_run.h"
#include "app/operand_intake.h"
#include "app/queue_print.h"
#include "catalogue/messages.h"
#include "imaging/conversion_worker.h"
#include "imaging/img_data_format_converter.h"
#include "net/downloader.h"
#include "platform/folder_notification.h"
#include "platform/interrupt.h"
#include "platform/standard_input.h"
#include "platform/system_desktop.h"

namespace tovrin {

// What answers a conversion worker's requests in place of the converter:
// nothing in this program. The test program that plays a hostile worker is
// this file built again with TOVRIN_WORKER_STAND_IN and the stand-in of
// tests/support/hostile_worker.cc; it is never installed.
#ifdef TOVRIN_WORKER_STAND_IN
WorkerStandIn workerStandIn();
#else
WorkerStandIn workerStandIn() { return {}; }
#endif

}  // namespace tovrin

namespace {

using namespace tovrin;

// Set, pages are converted only after the walk; for tests and benchmarks.
constexpr const char* kConvertAfterWalkVariable = "TOVRIN_CONVERT_AFTER_WALK";

void print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Ends the process by the signal that asked it to stop, as its sender
// expects.
[[noreturn]] void endInterrupted(int signal) {
  // SIGQUIT's default action dumps core; a run asked to quit is no crash.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  std::exit(1);
}

int printHelp(const CommandLine& line) {
  print(stdout, usageText(line.programName));
  return 0;
}

int printVersion(const CommandLine&) {
  print(stdout, std::string("tovrin ") + TOVRIN_VERSION + "\nlibcurl " + libcurlVersion() +
                    "\nlibwebp " + libwebpVersion() + "\n");
  return 0;
}

int printUsageError(const CommandLine& line) {
  print(stderr, line.error + "\n" + usageHint(line.programName) + "\n");
  return kExitUsage;
}

int download(const CommandLine& line, const char* argv0) {
  // Read before the interrupt handlers are in place, so that Ctrl+C still
  // ends a run waiting for its standard input.
  std::optional<std::string> operandAddresses;
  if (!line.fromClipboard()) operandAddresses = operandText(line.operands, readStandardInput);
  // The run's one stop, asked by the signals and the stop button; it lives
  // as long as the process, as the handlers do.
  static StopSource stop;
  installInterruptHandlers(stop);
  SystemDesktop desktop({"/proc/self/exe", std::string(kConversionWorkerArgument)});
  const RunEnd end = downloadRun(line, argv0 ? argv0 : "", operandAddresses, desktop, stop,
                                 !desktop.environmentVariable(kConvertAfterWalkVariable));
  if (end == RunEnd::stopped) endInterrupted(stop.signal());
  return exitStatus(end, line.fromClipboard());
}

}  // namespace

int main(int argc, char** argv) {
  // The detached process that waits for a click on the closing notification.
  if (argc >= 2 && argv[1] == kFolderWaiterArgument) return runFolderWaiter(argc, argv);
  // A conversion worker, started by a series' conversion through the
  // desktop; it locks itself down before it reads a byte of its channel,
  // and reads nothing else, so starting it by hand does no harm.
  if (argc == 2 && argv[1] == kConversionWorkerArgument)
    return conversionWorkerMain(workerStandIn());
  const CommandLine line = parseCommandLine(std::vector<std::string>(argv, argv + argc));
  switch (line.action) {
    case CommandLine::Action::help:
      return printHelp(line);
    case CommandLine::Action::version:
      return printVersion(line);
    case CommandLine::Action::queue:
      if (argv[0] == nullptr || argv[0][0] == '\0') {
        print(stderr, fillIn(terminal::kExecutableUnknown, {line.programName}) + "\n");
        return 1;
      }
      return printQueueCommand(
          line.programName,
          localFilesFromExecutablePath(argv[0], /*createFolders=*/false).queueFile, std::cout,
          std::cerr);
    case CommandLine::Action::checkConfig: {
      SystemDesktop desktop({});  // starts no conversion worker
      return checkConfigCommand(localFilesFromExecutablePath(argv[0], /*createFolders=*/false),
                                std::cout, desktop, line.cookiesFromBrowser);
    }
    case CommandLine::Action::usageError:
      return printUsageError(line);
    case CommandLine::Action::download:
      break;
  }
  return download(line, argc >= 1 ? argv[0] : nullptr);
}
