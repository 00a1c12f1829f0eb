// Process entry: builds the run-wide objects in a fixed order, reads the
// clipboard, and hands over to the driver.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/clipboard_intake.h"
#include "app/driver.h"
#include "serial/run_context.h"
#include "config/config_init.h"
#include "platform/clipboard.h"
#include "platform/interrupt.h"

namespace {

using namespace tovrin;

constexpr std::string_view kNoClipboardTool =
    "クリップボードを読むツールがありません。\nwl-clipboard と xclip のパッケージを入れてください。";

void writeToStandardError(const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t written = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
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
  context.notificationOpen(std::string(kNoClipboardTool));
  writeToStandardError(std::string(kNoClipboardTool) + "\n");
  std::exit(1);
}

// The configuration file's mistakes, on a terminal only: the log has them
// for every other run.
void showConfigProblems(const RunContext& context, const ConfigFileReading& reading) {
  if (!context.progress) return;
  for (const std::string& line : configProblemLines(reading, context.localUrl.configFile)) {
    writeToStandardError(context.localUrl.executableName + ": " + line + "\n");
  }
}

std::vector<Url> clipboardUrls(const RunContext& context) {
  try {
    return webUrlsFromClipboard(readClipboardText());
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

}  // namespace

int main(int argc, char** argv) {
  installInterruptHandlers();
  DesktopNotifier desktopNotifier;
  RunContext context;  // logLineMax, logSeparator, encoder and formatters
  context.notifier = &desktopNotifier;
  context.progress = ProgressReporter::forTerminal(STDERR_FILENO);
  if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') {
    endRun(context, "エラー：この実行ファイルの場所がわかりません。", 1);
  }
  context.localUrl = localUrlFromExecutablePath(argv[0]);
  context.log = std::make_unique<ActivityLog>(context.localUrl.logFile, context.logSeparator,
                                              context.logLineMax, context.dateFormatter_log,
                                              desktopNotifier);
  ConfigFileReading configReading =
      configInit(context.localUrl, context.jsonEncoder, *context.log, desktopNotifier);
  showConfigProblems(context, configReading);
  context.config = std::move(configReading.config);

  std::vector<Url> webUrls = clipboardUrls(context);
  if (webUrls.empty()) endRun(context, "有効なURLがありません。", 0);
  context.webImgUrls = webUrlsToImageUrls(webUrls, context.config.downloadTarget.exts);
  if (context.webImgUrls.empty()) endRun(context, "有効な画像のURLがありません。", 0);

  const Config::Downloader& downloadSettings = context.config.downloader;
  context.downloader = std::make_unique<Downloader>(Downloader::DownloadConfig{
      downloadSettings.timeoutInterval, downloadSettings.tryCountLimit, downloadSettings.referer,
      downloadSettings.userAgent, downloadSettings.headers, downloadSettings.parallelRequests});
  const Config::FormatConvert& convertSettings = context.config.formatConvert;
  context.imgDataFormatConverter = std::make_unique<ImgDataFormatConverter>(
      convertSettings.jpegEncode_quality, convertSettings.webpEncode_quality,
      convertSettings.cgImageNormalize_isOn);

  switch (runMainDriver(context)) {
    case DriverEnd::queueUnusable:
      return 1;
    case DriverEnd::interrupted:
      context.log->log_delOverMax();
      endInterrupted();
    case DriverEnd::finished:
      break;
  }
  context.log->log_delOverMax();
  return 0;
}
