// Benchmark driver: downloads one series with the real download loop and
// prints what it counted. Usage:
//   download_bench_main URL WORKDIR [NUM_MIN]
// Files go to WORKDIR/dl/<series folder>, the log to WORKDIR/bench.log;
// conversion is off.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "serial/run_context.h"
#include "serial/web_img_url_component.h"

namespace {

class SilentNotifier : public tovrin::Notifier {
 public:
  void notificationOpen(const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s URL WORKDIR [NUM_MIN]\n", argv[0]);
    return 2;
  }
  std::optional<tovrin::Url> url = tovrin::Url::parse(argv[1]);
  if (!url) {
    std::fprintf(stderr, "not a URL: %s\n", argv[1]);
    return 2;
  }
  std::filesystem::path work = std::filesystem::absolute(argv[2]);

  SilentNotifier notifier;
  tovrin::RunContext context;
  context.notifier = &notifier;
  context.log = std::make_unique<tovrin::ActivityLog>(work / "bench.log", context.logSeparator,
                                                      context.logLineMax, context.dateFormatter_log,
                                                      notifier);
  context.config.downloadSave.directory = tovrin::Url::fromFilePath(work / "dl", true);
  context.config.convertable.auto_ = false;
  if (argc > 3) context.config.downloadTarget.numRange_min = std::stoll(argv[3]);
  context.downloader = std::make_unique<tovrin::Downloader>(context.config.downloader);

  auto start = std::chrono::steady_clock::now();
  tovrin::WebImgUrlComponent component(*url, context);
  tovrin::WebImgUrlComponent::FailureQty result = component.downloadSerialFile();
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  std::printf("saved %zu failed %lld write_errors %lld seconds %.3f\n",
              component.downloadedFiles().size(), static_cast<long long>(result.downloadFailureQty),
              static_cast<long long>(result.downloadFileWriteErrorQty), elapsed.count());
  return 0;
}
