#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imaging/img_data_format_converter.h"
#include "imaging/test_images.h"
#include "platform/interrupt.h"
#include "serial/serial_test_support.h"
#include "serial/series_conversion.h"
#include "serial/series_file.h"
#include "serial/series_folder.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace testing_images;
using Element = NewUrlElement;

TEST(ConvertToExtUpdateTest, KeepsTheEarliestListedExtension) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, ""},
      {{"jpg"}, "jpg"},
      {{"jpg", "webp", "jpg"}, "webp"},
      {{"webp", "jpg"}, "webp"},
      {{"PNG", "JPG"}, "jpg"},
      {{"Jpg"}, "jpg"},
      {{"bmp"}, ""},
      {{"gif", "bmp", "png"}, "png"},
      {{"jpeg"}, ""},  // not in the list, even though it is a JPEG
  };
  const std::vector<std::string> exts = {"webp", "jpg", "png", "gif"};
  for (const auto& [saved, expected] : cases) {
    std::string target;
    for (const std::string& ext : saved) target = convertToExtAfter(target, ext, exts);
    EXPECT_EQ(target, expected) << ::testing::PrintToString(saved);
  }
}

TEST(ExtensionOf, IsTheTextAfterTheLastDotOfTheName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/d/p3.jpg", "jpg"}, {"/d/p3.tar.WEBP", "WEBP"}, {"/d/p3", ""}, {"/d.x/p3", ""},
      {"/d/p3.", ""},
  };
  for (const auto& [file, ext] : cases) EXPECT_EQ(extensionOf(file), ext) << file;
}

// A series as its component saves it: each page saved in its folder, in
// order, and told to its conversion.
class StagedSeries {
 public:
  StagedSeries(const Url& copied, const SeriesTools& tools, const std::filesystem::path& folder,
               SeriesConversion::Conversion conversion)
      : url_(copied, INT64_MAX),
        folder_(folder,
                SeriesFolder::Naming{url_.name(), tools.settings.zeroPadding,
                                     tools.settings.zeroPaddingDigitMin, 4}),
        conversion_(tools.conversionTools(), url_.seriesText(), std::move(conversion)) {}

  void downloadedFileSave(const Element& element, const Bytes& bytes) {
    DownloadedBody body{bytes, std::nullopt, static_cast<std::int64_t>(bytes.size()), "", {}};
    const fs::path file = folder_.save(element, body);
    conversion_.pageSaved(element.ext, file, std::move(body.bytes));
  }
  void downloadedFilesConvert() { conversion_.finish(); }
  const std::vector<fs::path>& downloadedFiles() const { return conversion_.files(); }
  const std::string& downloadedFileConvertToExt() const { return conversion_.convertToExt(); }
  std::int64_t downloadedFileConvertErrorQty() const { return conversion_.failedQty(); }
  SeriesConversion& conversion() { return conversion_; }

 private:
  SeriesUrl url_;
  SeriesFolder folder_;
  SeriesConversion conversion_;
};

// A series staged in <tmp>/dl through the series folder's own saving, then
// converted; the originals go to the fake desktop's Trash.
class SeriesConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trash_ = run_.desktop.trashFolder;
    Config& config = run_.config;
    config.downloadTarget.exts = {"webp", "jpg", "png", "gif"};
    config.convertable.auto_ = true;
    config.downloadSave.file_zeroPadding = false;
    config.z_developerOnly.downloadFolder_notCreateTimestampFolder = true;
    run_.converter = std::make_unique<ImgDataFormatConverter>(0.7f, 80.0f, true);
    folder_ = run_.downloadDirectory();
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(trash_); }

  // Small images made by ImageMagick (WebP by cwebp).
  Bytes image(const std::string& ext) {
    const fs::path png = run_.dir() / "fixture.png";
    if (!fs::exists(png))
      EXPECT_TRUE(imageMagick({"-size", "24x16", "gradient:orange-purple"}, png));
    const fs::path out = run_.dir() / ("fixture." + ext);
    if (ext == "webp")
      EXPECT_EQ(runTool({kCwebp, "-quiet", png.string(), "-o", out.string()}).exitStatus, 0);
    else if (ext != "png")
      EXPECT_TRUE(imageMagick({png.string()}, out));
    return readFileBytes(out);
  }

  // `conversion`, when given, converts instead of the converter.
  std::unique_ptr<StagedSeries> component(const std::string& url,
                                          SeriesConversion::Conversion conversion = {}) {
    return std::make_unique<StagedSeries>(*Url::parse(url), run_.tools(), folder_,
                                          std::move(conversion));
  }

  // Saves `body` as the download of `num` with extension `ext`.
  static void stage(StagedSeries& c, std::int64_t num, const std::string& ext,
                    const Bytes& body, bool zeroPadding = false) {
    c.downloadedFileSave(Element{num, zeroPadding, ext}, body);
  }

  // File name -> ImageMagick's "FORMAT w h" (or the text of a non-image).
  std::map<std::string, std::string> folderContents() const {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string seen = identify(entry.path());
      contents[entry.path().filename().string()] =
          seen.empty() ? toString(readFileBytes(entry.path())) : seen;
    }
    return contents;
  }

  // Names in the Trash.
  std::vector<std::string> trashedNames() const {
    std::vector<std::string> names;
    if (!fs::exists(trash_)) return names;
    for (const auto& entry : fs::directory_iterator(trash_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Converts as the converter does, counting the pictures in `calls`.
  SeriesConversion::Conversion counted(std::atomic<int>& calls) const {
    const ImgDataFormatConverter& converter = *run_.converter;
    return [&calls, &converter](Bytes&& data, auto source, auto target, bool spareCores) {
      ++calls;
      return converter.convertWithStripMetadata(std::move(data), source, target, spareCores);
    };
  }

  // Converts `c` in a child process set up by `setUp`, which the parent
  // does not share; the child's exit status is its count of failed files.
  static int convertInChild(StagedSeries& c, const std::function<void()>& setUp) {
    const pid_t pid = fork();
    if (pid == 0) {
      setUp();
      c.downloadedFilesConvert();
      _exit(static_cast<int>(c.downloadedFileConvertErrorQty()));
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  std::string fileText(const std::string& name) const {
    return Url::fromFilePath(folder_ / name, false).text();
  }

  TestSeries run_;
  fs::path folder_;
  fs::path trash_;
};

// With the target known, a page converts while the walk goes on, but
// nothing is written, trashed or logged before the end; a failure is then
// applied in the series' order.
TEST_F(SeriesConversionTest, APageConvertedDuringTheWalkIsAppliedAtTheEnd) {
  run_.config.convertable.force = "webp";
  std::atomic<int> calls = 0;
  auto c = component("https://host/book/p3.jpg", counted(calls));
  stage(*c, 3, "png", image("png"));
  stage(*c, 2, "jpg", Bytes{'n', 'o', 't'});
  for (int i = 0; i < 10000 && calls < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(calls, 2);
  EXPECT_EQ(folderContents().size(), 2u);
  EXPECT_TRUE(trashedNames().empty());
  EXPECT_TRUE(run_.logRecords().empty());

  c->downloadedFilesConvert();

  EXPECT_EQ(calls, 2);  // not converted again
  EXPECT_EQ(folderContents(), (std::map<std::string, std::string>{{"p2.jpg", "not"},
                                                                  {"p3.webp", "WEBP 24 16\n"}}));
  EXPECT_EQ(trashedNames(), std::vector<std::string>{"p3.png"});
  EXPECT_EQ(c->downloadedFileConvertErrorQty(), 1);
  const std::vector<std::string> records = run_.logRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].starts_with("想定外,形式変換でエラーした。")) << records[0];
  EXPECT_TRUE(records[0].ends_with("：" + fileText("p2.jpg"))) << records[0];
}

// Converting only after the walk: nothing converts until the end.
TEST_F(SeriesConversionTest, WithTheTargetUnknownPagesConvertAfterTheWalk) {
  struct Case {
    std::string name;
    std::string force;
    bool duringWalk;
  };
  const std::vector<Case> cases = {{"target from the pages", "", true},
                                   {"converting after the walk", "webp", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(folder_);
    fs::remove_all(trash_);
    run_.config.convertable.force = k.force;
    run_.convertDuringWalk = k.duringWalk;
    std::atomic<int> calls = 0;
    auto c = component("https://host/book/p2.jpg", counted(calls));
    stage(*c, 2, "jpg", image("jpg"));
    stage(*c, 1, "webp", image("webp"));
    EXPECT_EQ(calls, 0);

    c->downloadedFilesConvert();

    EXPECT_EQ(calls, 1);
    EXPECT_EQ(folderContents(), (std::map<std::string, std::string>{{"p1.webp", "WEBP 24 16\n"},
                                                                    {"p2.webp", "WEBP 24 16\n"}}));
    EXPECT_EQ(trashedNames(), std::vector<std::string>{"p2.jpg"});
  }
}

// A stop request ends the conversion between files: the files not reached
// stay as downloaded, and nothing is logged for them. Runs in a child
// process, which alone takes the stop request.
TEST_F(SeriesConversionTest, AStopLeavesTheRestAsDownloaded) {
  run_.convertDuringWalk = false;  // the threads start in the child
  run_.config.convertable.force = "webp";
  const ImgDataFormatConverter& converter = *run_.converter;
  auto c = component("https://host/book/p3.jpg", [&](Bytes&& data, auto source, auto target,
                                                     bool spareCores) {
    Bytes converted =
        converter.convertWithStripMetadata(std::move(data), source, target, spareCores);
    raise(SIGINT);  // handled: only asks the run to stop
    return converted;
  });
  stage(*c, 3, "jpg", image("jpg"));
  stage(*c, 2, "jpg", image("jpg"));
  stage(*c, 1, "jpg", image("jpg"));

  EXPECT_EQ(convertInChild(*c, [this] { installInterruptHandlers(run_.stopSource); }), 0);
  EXPECT_EQ(folderContents(), (std::map<std::string, std::string>{{"p1.jpg", "JPEG 24 16\n"},
                                                                  {"p2.jpg", "JPEG 24 16\n"},
                                                                  {"p3.jpg", "JPEG 24 16\n"}}));
  EXPECT_TRUE(trashedNames().empty());
  EXPECT_TRUE(run_.logRecords().empty());
}

// A resumed series: a file whose twin was converted before the series was
// cut short is only trashed; the others convert as usual.
TEST_F(SeriesConversionTest, AResumedSeriesTrashesWhatWasConverted) {
  auto c = component("https://host/book/p3.jpg");
  c->conversion().resumed();
  writeFileBytes(folder_ / "p3.jpg", image("jpg"));
  writeFileBytes(folder_ / "p3.webp", image("webp"));
  writeFileBytes(folder_ / "p2.jpg", image("jpg"));
  for (const char* name : {"p3.jpg", "p3.webp", "p2.jpg"})
    c->conversion().pageSavedBefore(folder_ / name);
  stage(*c, 1, "jpg", image("jpg"));
  ASSERT_EQ(c->downloadedFileConvertToExt(), "webp");

  c->downloadedFilesConvert();

  EXPECT_EQ(readFileBytes(folder_ / "p3.webp"), image("webp"));
  EXPECT_EQ(folderContents(), (std::map<std::string, std::string>{{"p1.webp", "WEBP 24 16\n"},
                                                                  {"p2.webp", "WEBP 24 16\n"},
                                                                  {"p3.webp", "WEBP 24 16\n"}}));
  EXPECT_EQ(trashedNames(), (std::vector<std::string>{"p1.jpg", "p2.jpg", "p3.jpg"}));
  EXPECT_EQ(c->downloadedFileConvertErrorQty(), 0);
  EXPECT_TRUE(run_.logRecords().empty());
}

// The bar's share of the pass after the walk: the pages saved so far that
// it will convert, as the target stands; none when pages convert during
// the walk or conversion is off. The pass then tells its files done only
// when it has such a share.
TEST_F(SeriesConversionTest, TheBarCountsThePagesLeftForThePassAfterTheWalk) {
  struct Listener : ProgressListener {
    void progressChanged(const SeriesProgress& p) override { counts.push_back(p.convertedQty); }
    std::vector<std::int64_t> counts;
  };
  struct Case {
    std::string name;
    bool autoOn;
    std::string force;
    bool duringWalk;
    std::vector<std::int64_t> afterEachPage;
    std::vector<std::int64_t> toldDone;
  };
  // Pages saved in turn: jpg, webp (listed first: the target), jpg.
  const std::vector<Case> cases = {
      {"target from the pages", true, "", true, {0, 1, 2}, {1, 2}},
      {"forced, converted during the walk", true, "png", true, {0, 0, 0}, {}},
      {"forced, converted after the walk", true, "png", false, {1, 2, 3}, {1, 2, 3}},
      {"forced to an unknown format", true, "bmp", false, {0, 0, 0}, {}},
      {"conversion off", false, "", true, {0, 0, 0}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    run_.config.convertable.auto_ = k.autoOn;
    run_.config.convertable.force = k.force;
    run_.convertDuringWalk = k.duringWalk;
    Listener listener;
    ProgressReporter reporter(-1, /*showsLine=*/false);
    reporter.listen(&listener);
    run_.progress = &reporter;
    auto c = component("https://host/book/p3.jpg");
    std::vector<std::int64_t> afterEachPage;
    stage(*c, 3, "jpg", image("jpg"));
    afterEachPage.push_back(c->conversion().afterWalkQty());
    stage(*c, 2, "webp", image("webp"));
    afterEachPage.push_back(c->conversion().afterWalkQty());
    stage(*c, 1, "jpg", image("jpg"));
    afterEachPage.push_back(c->conversion().afterWalkQty());
    EXPECT_EQ(afterEachPage, k.afterEachPage);

    reporter.seriesUpdate(SeriesProgress{"p3.jpg", 1, 3, 0, /*converting=*/true});
    c->downloadedFilesConvert();
    listener.counts.erase(listener.counts.begin());
    EXPECT_EQ(listener.counts, k.toldDone);
    run_.progress = nullptr;
  }
}

TEST_F(SeriesConversionTest, MixedSeriesBecomesTheEarliestListedFormat) {
  auto c = component("https://host/book/p3.jpg");
  const Bytes webp = image("webp");
  stage(*c, 3, "jpg", image("jpg"));
  stage(*c, 2, "webp", webp);
  stage(*c, 1, "jpg", image("jpg"));
  ASSERT_EQ(c->downloadedFileConvertToExt(), "webp");

  c->downloadedFilesConvert();

  EXPECT_EQ(folderContents(), (std::map<std::string, std::string>{{"p1.webp", "WEBP 24 16\n"},
                                                                  {"p2.webp", "WEBP 24 16\n"},
                                                                  {"p3.webp", "WEBP 24 16\n"}}));
  EXPECT_EQ(readFileBytes(folder_ / "p2.webp"), webp);  // not converted again
  EXPECT_EQ(trashedNames(), (std::vector<std::string>{"p1.jpg", "p3.jpg"}));
  EXPECT_EQ(c->downloadedFileConvertErrorQty(), 0);
  EXPECT_EQ(c->downloadedFiles().size(), 3u);  // still the downloaded names
  EXPECT_EQ(c->downloadedFiles()[0], folder_ / "p3.jpg");
  EXPECT_TRUE(run_.logRecords().empty());
  EXPECT_TRUE(run_.desktop.notifications.messages.empty());
}

TEST_F(SeriesConversionTest, ForcedTargetConvertsEveryFile) {
  run_.config.convertable.force = "png";
  auto c = component("https://host/book/p3.jpg");
  stage(*c, 3, "jpg", image("jpg"));
  stage(*c, 2, "webp", image("webp"));
  stage(*c, 1, "gif", image("gif"));

  c->downloadedFilesConvert();

  EXPECT_EQ(c->downloadedFileConvertToExt(), "png");
  EXPECT_EQ(folderContents(),
            (std::map<std::string, std::string>{
                {"p1.png", "PNG 24 16\n"}, {"p2.png", "PNG 24 16\n"}, {"p3.png", "PNG 24 16\n"}}));
  EXPECT_EQ(trashedNames(), (std::vector<std::string>{"p1.gif", "p2.webp", "p3.jpg"}));
  EXPECT_EQ(c->downloadedFileConvertErrorQty(), 0);
}

TEST_F(SeriesConversionTest, NothingHappensWhenOffOrAlreadyUniform) {
  struct Case {
    std::string name;
    bool autoOn;
    std::string force;
    std::vector<std::string> exts;
  };
  const std::vector<Case> cases = {
      {"auto off with force", false, "png", {"jpg", "webp"}},
      {"auto off", false, "", {"jpg", "webp"}},
      {"all of the target", true, "", {"webp", "webp"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(folder_);
    run_.config.convertable.auto_ = k.autoOn;
    run_.config.convertable.force = k.force;
    auto c = component("https://host/book/p3.jpg");
    // Not images: reading or converting them would fail and be logged.
    for (size_t i = 0; i < k.exts.size(); ++i) stage(*c, i + 1, k.exts[i], toBytes("bytes"));
    const auto before = folderContents();

    c->downloadedFilesConvert();

    EXPECT_EQ(folderContents(), before);
    EXPECT_EQ(c->downloadedFileConvertErrorQty(), 0);
    EXPECT_TRUE(trashedNames().empty());
    EXPECT_TRUE(run_.logRecords().empty());
    EXPECT_TRUE(run_.desktop.notifications.messages.empty());
  }
}

TEST_F(SeriesConversionTest, UnknownTargetIsReportedOnce) {
  struct Case {
    std::string name;
    std::string force;
    bool saveFiles;
  };
  const std::vector<Case> cases = {{"nothing saved", "", false}, {"forced bmp", "bmp", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(folder_);
    fs::remove(run_.dir() / "test.log");
    run_.desktop.notifications.messages.clear();
    run_.config.convertable.force = k.force;
    auto c = component("https://host/book/p3.jpg?size=large");
    if (k.saveFiles) {
      stage(*c, 2, "jpg", image("jpg"));
      stage(*c, 1, "webp", image("webp"));
    }
    const auto before = fs::exists(folder_) ? folderContents() : decltype(folderContents())();

    c->downloadedFilesConvert();

    EXPECT_EQ(run_.desktop.notifications.messages,
              std::vector<std::string>{"形式変換で変換先の形式が不明です。\nhttps://host/book/p"});
    EXPECT_EQ(run_.logRecords(),
              std::vector<std::string>{
                  "想定外,形式変換で変換先の形式判断が失敗した。：https://host/book/p"});
    if (k.saveFiles) EXPECT_EQ(folderContents(), before);
    EXPECT_EQ(c->downloadedFileConvertErrorQty(), 0);
    EXPECT_TRUE(trashedNames().empty());
  }
}

// Each failing file stays as downloaded, counts once and is logged once.
TEST_F(SeriesConversionTest, FailedFilesStayAndCount) {
  auto c = component("https://host/book/p5.jpg");
  stage(*c, 5, "jpg", image("jpg"));
  stage(*c, 4, "jpg", toBytes("not a JPEG at all"));  // conversion fails
  stage(*c, 3, "bmp", toBytes("BM"));                 // no source format
  stage(*c, 2, "jpg", image("jpg"));                  // vanishes before the pass
  stage(*c, 1, "webp", image("webp"));
  fs::remove(folder_ / "p2.jpg");

  c->downloadedFilesConvert();

  EXPECT_EQ(c->downloadedFileConvertErrorQty(), 3);
  EXPECT_EQ(folderContents(), (std::map<std::string, std::string>{{"p1.webp", "WEBP 24 16\n"},
                                                                  {"p3.bmp", "BM"},
                                                                  {"p4.jpg", "not a JPEG at all"},
                                                                  {"p5.webp", "WEBP 24 16\n"}}));
  EXPECT_EQ(trashedNames(), std::vector<std::string>{"p5.jpg"});
  EXPECT_EQ(run_.logRecords(),
            (std::vector<std::string>{
                "想定外,形式変換でエラーした。ImgDataFormatConverter.MyError."
                "CGImageSourceCreateWithDataFailure：" +
                    fileText("p4.jpg"),
                "想定外,形式変換で元ファイルの形式判断が失敗した。：" + fileText("p3.bmp"),
                "想定外,形式変換のためにファイルを開くときエラーした。openError ENOENT (No such "
                "file or directory)：" +
                    fileText("p2.jpg"),
            }));
  EXPECT_TRUE(run_.desktop.notifications.messages.empty());
}

TEST_F(SeriesConversionTest, CollisionSuffixIsKept) {
  run_.config.convertable.force = "webp";
  auto c = component("https://host/book/img005.jpg");
  stage(*c, 5, "jpg", image("jpg"), true);
  stage(*c, 5, "jpg", image("jpg"), true);
  ASSERT_EQ(c->downloadedFiles().back().filename(), "img005_(1).jpg");

  c->downloadedFilesConvert();

  EXPECT_EQ(folderContents(),
            (std::map<std::string, std::string>{{"img005.webp", "WEBP 24 16\n"},
                                                {"img005_(1).webp", "WEBP 24 16\n"}}));
  EXPECT_EQ(trashedNames(), (std::vector<std::string>{"img005.jpg", "img005_(1).jpg"}));
}

// Every series may share one folder: a converted file never replaces a file
// it was not converted from; it takes a free name as saving does.
TEST_F(SeriesConversionTest, ExistingFileOfAnotherSeriesIsNotOverwritten) {
  const Bytes other = toBytes("a file of another series");
  writeFileBytes(folder_ / "p3.webp", other);
  writeFileBytes(folder_ / "p3_(1).webp", other);
  auto c = component("https://host/book/p3.jpg");
  stage(*c, 3, "jpg", image("jpg"));
  stage(*c, 2, "webp", image("webp"));
  ASSERT_EQ(c->downloadedFiles().front().filename(), "p3.jpg");

  c->downloadedFilesConvert();

  EXPECT_EQ(readFileBytes(folder_ / "p3.webp"), other);
  EXPECT_EQ(readFileBytes(folder_ / "p3_(1).webp"), other);
  EXPECT_EQ(identify(folder_ / "p3_(2).webp"), "WEBP 24 16\n");
  EXPECT_EQ(trashedNames(), std::vector<std::string>{"p3.jpg"});
  EXPECT_EQ(c->downloadedFileConvertErrorQty(), 0);
}

TEST_F(SeriesConversionTest, FailedTrashIsLoggedButNotCounted) {
  run_.desktop.trashRefuses = true;
  auto c = component("https://host/book/p2.jpg");
  stage(*c, 2, "jpg", image("jpg"));
  stage(*c, 1, "webp", image("webp"));

  c->downloadedFilesConvert();

  EXPECT_EQ(c->downloadedFileConvertErrorQty(), 0);
  EXPECT_EQ(folderContents(), (std::map<std::string, std::string>{{"p1.webp", "WEBP 24 16\n"},
                                                                  {"p2.jpg", "JPEG 24 16\n"},
                                                                  {"p2.webp", "WEBP 24 16\n"}}));
  const auto records = run_.logRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].starts_with("想定外,形式変換後に元のファイルを削除でエラーした。"));
  EXPECT_TRUE(records[0].ends_with("：" + fileText("p2.jpg")));
}

// A write that fails part-way (the file size limit here) leaves no partial
// converted file and keeps the original. Runs in a child process, whose
// file size limit the parent does not share.
TEST_F(SeriesConversionTest, FailedWriteLeavesNoPartialFile) {
  auto c = component("https://host/book/p2.jpg");
  const fs::path noise = run_.dir() / "noise.jpg";
  ASSERT_TRUE(
      imageMagick({"-size", "300x300", "xc:", "+noise", "Random", "-quality", "20"}, noise));
  stage(*c, 2, "jpg", readFileBytes(noise));
  stage(*c, 1, "png", image("png"));
  ASSERT_EQ(c->downloadedFileConvertToExt(), "jpg");
  run_.settings.conversion.force = "png";  // large: raw noise

  EXPECT_EQ(convertInChild(*c,
                           [] {
                             signal(SIGXFSZ, SIG_IGN);
                             const rlimit limit{64 * 1024, 64 * 1024};
                             setrlimit(RLIMIT_FSIZE, &limit);
                           }),
            1);
  EXPECT_EQ(folderContents(), (std::map<std::string, std::string>{{"p1.png", "PNG 24 16\n"},
                                                                  {"p2.jpg", "JPEG 300 300\n"}}));
  EXPECT_TRUE(trashedNames().empty());
  EXPECT_EQ(run_.logRecords(),
            std::vector<std::string>{"想定外,形式変換したファイルの保存でエラーした。一時ファイルに書けない "
                                     "EFBIG (File too large)：" +
                                     fileText("p2.jpg")});
}

// Files converted on two threads finish exactly as on one: the same files
// with the same bytes, the same Trash entries, the same records in the same
// order and the same count, with a large first file that the second thread
// overtakes and a corrupt file in the middle; and so do files converted as
// soon as each is saved.
TEST_F(SeriesConversionTest, TwoThreadsFinishAsOneDoes) {
  const fs::path large = run_.dir() / "large.png";
  ASSERT_TRUE(imageMagick({"-size", "400x400", "plasma:fractal"}, large));
  struct Outcome {
    std::map<std::string, Bytes> files;
    std::vector<std::string> trashed;
    std::vector<std::string> records;
    std::int64_t errorQty;
    bool operator==(const Outcome&) const = default;
  };
  // `duringWalk`: the target forced, each file converts as soon as it is saved.
  const auto convertWith = [&](unsigned threads, bool duringWalk = false) {
    fs::remove_all(folder_);
    fs::remove_all(trash_);
    fs::remove(run_.dir() / "test.log");
    run_.converter = std::make_unique<ImgDataFormatConverter>(0.7f, 80.0f, true, threads);
    run_.config.convertable.force = duringWalk ? "webp" : "";
    auto c = component("https://host/book/p8.jpg");
    stage(*c, 8, "png", readFileBytes(large));
    stage(*c, 7, "jpg", image("jpg"));
    stage(*c, 6, "gif", image("gif"));
    stage(*c, 5, "jpg", toBytes("\xFF\xD8\xFF but no JPEG after it"));
    stage(*c, 4, "webp", image("webp"));
    stage(*c, 3, "png", image("webp"));  // mislabelled
    stage(*c, 2, "bmp", toBytes("BM"));
    stage(*c, 1, "jpg", image("png"));  // mislabelled
    c->downloadedFilesConvert();
    Outcome outcome{{}, trashedNames(), run_.logRecords(), c->downloadedFileConvertErrorQty()};
    for (const auto& entry : fs::directory_iterator(folder_))
      outcome.files[entry.path().filename().string()] = readFileBytes(entry.path());
    return outcome;
  };

  const Outcome one = convertWith(1);
  const Outcome two = convertWith(2);

  EXPECT_TRUE(one == two);
  EXPECT_EQ(one.trashed, (std::vector<std::string>{"p1.jpg", "p3.png", "p6.gif", "p7.jpg",
                                                   "p8.png"}));
  EXPECT_EQ(one.errorQty, 2);
  ASSERT_EQ(one.records.size(), 2u);
  EXPECT_TRUE(one.records[0].ends_with("：" + fileText("p5.jpg"))) << one.records[0];
  EXPECT_TRUE(one.records[1].ends_with("：" + fileText("p2.bmp"))) << one.records[1];
  EXPECT_EQ(two.records, one.records);
  EXPECT_EQ(two.files.size(), 8u);

  // Converted as each file is saved: still the same end.
  for (unsigned threads : {1u, 2u}) EXPECT_TRUE(convertWith(threads, true) == one) << threads;
}

}  // namespace
}  // namespace tovrin
