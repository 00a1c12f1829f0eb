// Benchmark driver: downloads one series with the real download loop and
// prints what it counted. Usage:
//   download_bench_main URL WORKDIR [NUM_MIN]
// Files go to WORKDIR/dl/<series folder>, the log to WORKDIR/bench.log;
// conversion is off.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stop_token>
#include <string>

#include "imaging/img_data_format_converter.h"
#include "platform/fake_desktop.h"
#include "serial/web_img_url_component.h"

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

  // A desktop that touches nothing: no notification, Trash or worker.
  tovrin::FakeDesktop desktop;
  const tovrin::DateFormatter logTime("yyyy-MM-dd HH:mm:ss ZZZZ");
  const tovrin::DateFormatter folderTime("yyMMddHHmmssSSS");
  const tovrin::ActivityLog log(work / "bench.log", ",", 4000, logTime, desktop);
  tovrin::Config config;
  config.downloadSave.directory = tovrin::Url::fromFilePath(work / "dl", true);
  config.convertable.auto_ = false;
  if (argc > 3) config.downloadTarget.numRange_min = std::stoll(argv[3]);
  // Timed whole: nothing stops it.
  const tovrin::RunStop unstopped{std::stop_token()};
  tovrin::Downloader downloader(config.downloader, unstopped, desktop.clock());
  const tovrin::ImgDataFormatConverter converter(0.7f, 80.0f, true);
  const tovrin::SeriesSettings settings = tovrin::seriesSettings(config, true);
  const tovrin::SeriesTools tools{settings, downloader, converter, log,
                                  desktop,  nullptr,    folderTime, unstopped};

  auto start = std::chrono::steady_clock::now();
  tovrin::WebImgUrlComponent component(*url, tools);
  tovrin::WebImgUrlComponent::FailureQty result = component.downloadSerialFile();
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  std::printf("saved %zu failed %lld write_errors %lld seconds %.3f\n",
              component.downloadedFiles().size(), static_cast<long long>(result.downloadFailureQty),
              static_cast<long long>(result.downloadFileWriteErrorQty), elapsed.count());
  return 0;
}
