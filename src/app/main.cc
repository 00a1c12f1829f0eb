// Process entry: builds the run-wide objects in a fixed order, reads the
// clipboard, and hands over to the driver.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>

#include "app/clipboard_intake.h"
#include "app/driver.h"
#include "app/run_downloader.h"
#include "serial/run_context.h"
#include "config/config_init.h"
#include "platform/clipboard.h"
#include "platform/interrupt.h"

namespace {

using namespace tovrin;

// An early end: the notification, and on a terminal the same text.
[[noreturn]] void endRun(const RunContext& context, const char* message, int status) {
  context.notificationOpen(message);
  if (context.progress) context.progress->runEnd(message, {});
  std::exit(status);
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
  context.config = configInit(context.localUrl, context.jsonEncoder, *context.log, desktopNotifier);

  std::vector<Url> webUrls = webUrlsFromClipboard(readClipboardText());
  if (webUrls.empty()) endRun(context, "有効なURLがありません。", 0);
  context.webImgUrls = webUrlsToImageUrls(webUrls, context.config.downloadTarget.exts);
  if (context.webImgUrls.empty()) endRun(context, "有効な画像のURLがありません。", 0);

  context.downloader =
      makeRunDownloader(context.config, context.localUrl.configFile, *context.log);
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
