// Process entry: reads the command line; for a download, builds the
// run-wide objects in a fixed order, takes the addresses from the operands
// or the clipboard, and hands over to the driver.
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

#include "app/browser_cookie_feed.h"
#include "app/clipboard_intake.h"
#include "app/command_line.h"
#include "app/config_check.h"
#include "app/driver.h"
#include "app/operand_intake.h"
#include "app/queue_print.h"
#include "app/run_downloader.h"
#include "catalogue/messages.h"
#include "config/config_init.h"
#include "config/unknown_keys.h"
#include "imaging/conversion_worker.h"
#include "platform/clipboard.h"
#include "platform/folder_notification.h"
#include "platform/interrupt.h"
#include "platform/standard_input.h"
#include "platform/verbose_trace.h"
#include "serial/run_context.h"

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

// Exit statuses beyond 0 and 1, for runs given their addresses on the
// command line.
constexpr int kExitUsage = 2;     // a usage error, or no usable address
constexpr int kExitFailures = 3;  // files failed to download, save or convert
// Set, pages are converted only after the walk; for tests and benchmarks.
constexpr const char* kConvertAfterWalkVariable = "TOVRIN_CONVERT_AFTER_WALK";

void print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// An early end: the notification, and on a terminal the same text.
[[noreturn]] void endRun(const RunContext& context, const char* message, int status) {
  context.notificationOpen(message);
  if (context.progress) context.progress->runEnd(message, {});
  std::exit(status);
}

// Without a clipboard tool the run cannot start its work. Standard error
// gets the text too, terminal or not: a launcher's or a shortcut's own log
// is where a set-up mistake is looked for.
[[noreturn]] void endWithoutClipboardTool(const RunContext& context) {
  context.notificationOpen(std::string(notice::kNoClipboardTool));
  print(stderr, std::string(notice::kNoClipboardTool) + "\n");
  std::exit(1);
}

// The configuration file's mistakes, on a terminal only: the log has them
// for every other run.
void showConfigProblems(const RunContext& context, const ConfigFileReading& reading) {
  if (!isatty(STDERR_FILENO)) return;
  std::vector<std::string> lines = unknownKeyLines(context.localFiles.configFile);
  for (std::string& line : configProblemLines(reading, context.localFiles.configFile)) {
    lines.push_back(std::move(line));
  }
  for (const std::string& line : lines) {
    print(stderr, context.localFiles.executableName + ": " + line + "\n");
  }
}

std::optional<std::string> clipboardText(const RunContext& context) {
  try {
    return readClipboardText();
  } catch (const ClipboardError&) {
    endWithoutClipboardTool(context);
  }
}

[[noreturn]] void endInterrupted() {
  int signal = interruptSignal();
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

int download(const CommandLine& line, int argc, char** argv) {
  const bool fromClipboard = line.fromClipboard();
  // Read before the interrupt handlers are in place, so that Ctrl+C still
  // ends a run waiting for its standard input.
  std::optional<std::string> operandAddresses;
  if (!fromClipboard) operandAddresses = operandText(line.operands, readStandardInput);

  installInterruptHandlers();
  DesktopNotifier desktopNotifier;
  RunContext context;  // logLineMax, logSeparator, encoder and formatters
  context.notifier = &desktopNotifier;
  context.progress = fromClipboard ? ProgressReporter::forTerminal(STDERR_FILENO)
                                   : ProgressReporter::forCommandLine(STDERR_FILENO);
  if (line.verbose) {
    // The request lines take the place of the redrawn progress line.
    verboseTraceTo(STDERR_FILENO);
    context.progress = std::make_unique<ProgressReporter>(STDERR_FILENO, /*showsLine=*/false);
  }
  if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') {
    endRun(context, notice::kExecutableUnknown, 1);
  }
  context.localFiles = localFilesFromExecutablePath(argv[0]);
  context.log = std::make_unique<ActivityLog>(context.localFiles.logFile, context.logSeparator,
                                              context.logLineMax, context.dateFormatter_log,
                                              desktopNotifier);
  ConfigFileReading configReading =
      configInit(context.localFiles, context.jsonEncoder, *context.log, desktopNotifier);
  showConfigProblems(context, configReading);
  context.config = std::move(configReading.config);

  const int noAddressStatus = fromClipboard ? 0 : kExitUsage;
  std::vector<Url> webUrls =
      webUrlsFromClipboard(fromClipboard ? clipboardText(context) : operandAddresses);
  if (webUrls.empty()) endRun(context, notice::kNoUrl, noAddressStatus);
  context.webImgUrls = webUrlsToImageUrls(webUrls, context.config.downloadTarget.exts);
  if (context.webImgUrls.empty()) endRun(context, notice::kNoImageUrl, noAddressStatus);

  context.downloader =
      makeRunDownloader(context.config, context.localFiles.configFile, *context.log);
  std::optional<BrowserCookieFeed> browserCookies;
  const std::string cookieBrowser =
      line.cookiesFromBrowser.value_or(context.config.downloader.cookiesFromBrowser);
  if (!cookieBrowser.empty()) {
    browserCookies.emplace(cookieBrowser, *context.downloader, *context.log,
                           [](std::string_view text) { print(stderr, std::string(text) + "\n"); });
    context.seriesStarting = [&browserCookies](const Url& url) { browserCookies->refresh(url); };
  }
  const Config::FormatConvert& convertSettings = context.config.formatConvert;
  context.imgDataFormatConverter = std::make_unique<ImgDataFormatConverter>(
      convertSettings.jpegEncode_quality, convertSettings.webpEncode_quality,
      convertSettings.normalize_isOn);
  context.conversionWorkerCommand = {"/proc/self/exe", std::string(kConversionWorkerArgument)};
  // Tests and benchmarks compare with the conversion started after the walk.
  context.convertDuringWalk = std::getenv(kConvertAfterWalkVariable) == nullptr;
  if (context.config.notification.progress) {
    if (!context.progress) context.progress = std::make_unique<ProgressReporter>(-1, false);
    context.progress->listen(&desktopNotifier.progressShow(stopRequest));
  }

  int status = 0;
  switch (runMainDriver(context)) {
    case DriverEnd::queueUnusable:
      return 1;
    case DriverEnd::interrupted:
      desktopNotifier.progressClose();
      context.log->log_delOverMax();
      endInterrupted();
    case DriverEnd::finishedWithFailures:
      if (!fromClipboard) status = kExitFailures;
      break;
    case DriverEnd::finished:
      break;
  }
  context.log->log_delOverMax();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // The detached process that waits for a click on the closing notification.
  if (argc >= 2 && argv[1] == kFolderWaiterArgument) return runFolderWaiter(argc, argv);
  // A conversion worker started by the conversion pass; it reads nothing
  // but its channel, so starting it by hand does no harm.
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
    case CommandLine::Action::checkConfig:
      return checkConfigCommand(localFilesFromExecutablePath(argv[0], /*createFolders=*/false),
                                std::cout, line.cookiesFromBrowser);
    case CommandLine::Action::usageError:
      return printUsageError(line);
    case CommandLine::Action::download:
      break;
  }
  return download(line, argc, argv);
}
