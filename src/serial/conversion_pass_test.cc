/*
 * Checks the conversion pass against real picture files: a test stages downloads into a folder,
 * runs the pass, then compares the folder, the Trash, the log, the notifier and the failure count
 * with what is expected. StagedSeries stands in for the component that owns a series; it saves
 * bodies through SeriesFolder, tracks the target format after each save and hands both to the
 * pass. It shares one run context with the fixture by reference, so a test may change settings
 * after staging, as long as that comes before the pass runs. Early conversion has to be switched
 * on before the first save. Two tests at the top need no files and cover the extension helpers.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/img_data_format_converter.h"
#include "imaging/test_images.h"
#include "platform/trash.h"
#include "platform/trash_test_home.h"
#include "serial/conversion_pass.h"
#include "serial/early_conversions.h"
#include "serial/serial_test_support.h"
#include "serial/series_folder.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace testing_images;
using Element = NewUrlElement;

// The expected values are in lower case even for "PNG" or "JPG", so the spelling comes from the
// configured list and not from the saved file. An unlisted extension leaves the target as it was:
// after "gif", "bmp", "png" it goes "gif", "gif", "png".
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
  // The position in this list is the rank: "webp" beats "jpg", which beats "png", which beats
  // "gif".
  const std::vector<std::string> exts = {"webp", "jpg", "png", "gif"};
  for (const auto& [saved, expected] : cases) {
    std::string target;
    // Feeds each result into the next call, as saving a series does, starting from the empty
    // target. For "jpg", "webp", "jpg" the target goes "jpg", then "webp", then stays "webp"
    // because "jpg" ranks later.
    for (const std::string& ext : saved) target = convertToExtAfter(target, ext, exts);
    EXPECT_EQ(target, expected) << ::testing::PrintToString(saved);
  }
}

TEST(ExtensionOf, IsTheTextAfterTheLastDotOfTheName) {
  // The case of the extension is kept, a dot in a directory name does not count, and a name ending
  // in a dot has an empty extension.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/d/p3.jpg", "jpg"}, {"/d/p3.tar.WEBP", "WEBP"}, {"/d/p3", ""}, {"/d.x/p3", ""},
      {"/d/p3.", ""},
  };
  for (const auto& [file, ext] : cases) EXPECT_EQ(extensionOf(file), ext) << file;
}

// A series as its component would hand it to the conversion pass: the files
// saved in its folder, in order, and the target format they make.
class StagedSeries {
 public:
  // The naming settings are read from the context here, so a test sets them before it builds the
  // series. folder_ takes its name part from url_, which works because url_ is declared, and so
  // initialized, first.
  StagedSeries(const Url& copied, const RunContext& context, const std::filesystem::path& folder)
      : context_(context),
        url_(copied, INT64_MAX),
        folder_(folder, SeriesFolder::Naming{url_.name(), context.config.downloadSave.file_zeroPadding,
                                             context.config.downloadSave.file_zeroPadding_digitMin,
                                             4}) {}

  // From now on each saved file is converted at once to `target` on
  // `threadQty` threads, its outcome kept within `budget` bytes.
  void convertEarly(ImgDataFormatConverter::ImgFormat target, unsigned threadQty,
                    std::int64_t budget) {
    // The null worker pointer makes the conversions run in this process. The converter is
    // dereferenced here, so the context must already hold one.
    early_.emplace(threadQty, target,
                   ConversionPass::conversionOn(nullptr, *context_.imgDataFormatConverter),
                   budget);
  }
  void downloadedFileSave(const Element& element, const Bytes& bytes) {
    // Keeps the path that saving returned instead of building one from the element, because a name
    // already taken gets a suffix: the second "img005.jpg" is saved as "img005_(1).jpg".
    files_.push_back(folder_.save(element, DownloadedBody{bytes, std::nullopt,
                                                          static_cast<std::int64_t>(bytes.size()),
                                                          "", {}}));
    // Updated on every save, so the target is settled once the last file is in and can change at
    // any save before that.
    target_ = convertToExtAfter(target_, element.ext, context_.config.downloadTarget.exts);
    // Runs after the push because it reads the path just stored. The address is made up from the
    // saved name, since nothing is really downloaded here.
    if (early_) early_->saved("http://127.0.0.1/" + files_.back().filename().string(), files_.back());
  }
  void downloadedFilesConvert() {
    // No file is saved after this point, so the intake is closed before the pass starts to take
    // the outcomes.
    if (early_) early_->endIntake();
    // The series is passed as not resumed, so no file here counts as a twin of an earlier run.
    // Without early conversion the pointer is null and the pass converts every file that needs it.
    const ConversionPass::Result result = ConversionPass(context_).run(
        {files_, target_, false, url_.seriesText()}, early_ ? &*early_ : nullptr);
    // A forced format replaces the tracked one here, which is how a test can see the target that
    // was really used.
    target_ = result.convertToExt;
    failedQty_ += result.failedQty;
  }
  const std::vector<fs::path>& downloadedFiles() const { return files_; }
  const std::string& downloadedFileConvertToExt() const { return target_; }
  std::int64_t downloadedFileConvertErrorQty() const { return failedQty_; }

 private:
  // A reference, not a copy: settings changed after the series is built still reach the pass, and
  // the context must outlive the series.
  const RunContext& context_;
  SeriesUrl url_;
  SeriesFolder folder_;
  std::vector<fs::path> files_;
  std::string target_;
  std::int64_t failedQty_ = 0;
  // Declared last, so it is destroyed first, while the folder and the list of paths still exist.
  std::optional<EarlyConversions> early_;
};

// A series staged in <tmp>/dl through the series folder's own saving, then
// converted; the originals go to the test binary's own Trash.
class ConversionPassTest : public ::testing::Test {
 protected:
  // Runs before each test. Automatic conversion is on and nothing is forced, so by default the
  // staged extensions decide the target; tests change the settings they need.
  void SetUp() override {
    trash_ = homeTrashFolder();
    // A fatal failure here keeps the test body from running, so no test moves files into a Trash
    // other than the test binary's own.
    ASSERT_TRUE(testing_trash::isTestTrash(trash_)) << trash_;
    Config& config = run_.context.config;
    config.downloadTarget.exts = {"webp", "jpg", "png", "gif"};
    config.convertable.auto_ = true;
    config.downloadSave.file_zeroPadding = false;
    config.z_developerOnly.downloadFolder_notCreateTimestampFolder = true;
    run_.context.imgDataFormatConverter =
        std::make_unique<ImgDataFormatConverter>(0.7f, 80.0f, true);
    folder_ = run_.downloadDirectory();
    fs::create_directories(folder_);
  }
  // trashedNames() lists whatever lies in the Trash, so entries left by one test would show up in
  // the next. remove_all accepts a missing path as well.
  void TearDown() override { fs::remove_all(trash_); }

  // Small images made by ImageMagick (WebP by cwebp).
  Bytes image(const std::string& ext) {
    // One 24x16 picture is the source of all the formats and is made once per test. For "png" the
    // output path is this same file, so there is nothing to convert and it is read back as it is.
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

  // The address must parse, as the result is dereferenced unchecked. Its file name gives the saved
  // names their stem: ".../p3.jpg" leads to "p3", "p2" and so on, with the number taken from each
  // staged element.
  std::unique_ptr<StagedSeries> component(const std::string& url) {
    return std::make_unique<StagedSeries>(*Url::parse(url), run_.context, folder_);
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
      // An empty answer from identify() means the file is no picture, and its bytes are then shown
      // as text. One map can thus check both converted files and files left untouched.
      contents[entry.path().filename().string()] =
          seen.empty() ? toString(readFileBytes(entry.path())) : seen;
    }
    return contents;
  }

  // Names in Trash/files, each checked to have its .trashinfo record.
  std::vector<std::string> trashedNames() const {
    std::vector<std::string> names;
    // The folder is missing until something has been trashed, and directory_iterator would throw
    // on a missing path.
    if (!fs::exists(trash_ / "files")) return names;
    for (const auto& entry : fs::directory_iterator(trash_ / "files")) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(fs::exists(trash_ / "info" / (name + ".trashinfo"))) << name;
      names.push_back(name);
    }
    // Directory order is unspecified, so the names are sorted to compare with a fixed list.
    // Expected lists must therefore be in name order, not in the order of the series.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The file's path in URL form, the text that closes a log record about that file.
  std::string fileText(const std::string& name) const {
    return Url::fromFilePath(folder_ / name, false).text();
  }

  TestRunContext run_;
  fs::path folder_;
  fs::path trash_;
};

// The pass's two halves, as a runner of its own would call them: the
// conversion of one file anywhere, then its outcome applied here.
TEST_F(ConversionPassTest, EachFilesOutcomeCanBeMadeElsewhereAndAppliedHere) {
  auto c = component("https://host/book/p3.jpg");
  stage(*c, 3, "png", image("png"));
  // Three bytes of text under a picture's extension, so the file is read without trouble and fails
  // in the conversion step.
  stage(*c, 2, "jpg", Bytes{'n', 'o', 't'});
  const ConversionPass pass(run_.context);
  const ImgDataFormatConverter& converter = *run_.context.imgDataFormatConverter;
  const auto webp = ImgDataFormatConverter::ImgFormat::webp;

  // convert() is static and is given only the path, the target and the converter. It needs neither
  // the pass object nor the series, which is what lets another runner call it.
  ConversionPass::Outcome good = ConversionPass::convert(folder_ / "p3.png", webp, converter);
  ASSERT_TRUE(good.converted);
  EXPECT_TRUE(good.failure.empty());
  ConversionPass::Outcome bad = ConversionPass::convert(folder_ / "p2.jpg", webp, converter);
  EXPECT_FALSE(bad.converted);
  EXPECT_TRUE(bad.failure.starts_with("形式変換でエラーした。")) << bad.failure;
  // Nothing is written or trashed until an outcome is applied.
  EXPECT_EQ(folderContents().size(), 2u);
  EXPECT_TRUE(trashedNames().empty());

  // The outcomes are moved in, so they are checked above and not used again afterwards.
  EXPECT_TRUE(pass.apply(folder_ / "p3.png", "webp", std::move(good)));
  EXPECT_FALSE(pass.apply(folder_ / "p2.jpg", "webp", std::move(bad)));
  EXPECT_EQ(folderContents(), (std::map<std::string, std::string>{{"p2.jpg", "not"},
                                                                  {"p3.webp", "WEBP 24 16\n"}}));
  EXPECT_EQ(trashedNames(), std::vector<std::string>{"p3.png"});
  const std::vector<std::string> records = run_.logRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].starts_with("想定外,形式変換でエラーした。")) << records[0];
  // The failure text held no file name; apply() adds it when it writes the record.
  EXPECT_TRUE(records[0].ends_with("：" + fileText("p2.jpg"))) << records[0];
}

// The target goes "jpg", then "webp", then stays "webp". The two JPEG files are converted and
// p2.webp is left alone.
TEST_F(ConversionPassTest, MixedSeriesBecomesTheEarliestListedFormat) {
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
  // The list keeps the order of saving, highest number first, and the name p3.jpg although that
  // file is in the Trash by now.
  EXPECT_EQ(c->downloadedFiles()[0], folder_ / "p3.jpg");
  EXPECT_TRUE(run_.logRecords().empty());
  EXPECT_TRUE(run_.notifier.messages.empty());
}

TEST_F(ConversionPassTest, ForcedTargetConvertsEveryFile) {
  run_.context.config.convertable.force = "png";
  auto c = component("https://host/book/p3.jpg");
  stage(*c, 3, "jpg", image("jpg"));
  stage(*c, 2, "webp", image("webp"));
  stage(*c, 1, "gif", image("gif"));

  c->downloadedFilesConvert();

  // Tracking alone would have given "webp", the highest ranked of the three extensions.
  EXPECT_EQ(c->downloadedFileConvertToExt(), "png");
  EXPECT_EQ(folderContents(),
            (std::map<std::string, std::string>{
                {"p1.png", "PNG 24 16\n"}, {"p2.png", "PNG 24 16\n"}, {"p3.png", "PNG 24 16\n"}}));
  EXPECT_EQ(trashedNames(), (std::vector<std::string>{"p1.gif", "p2.webp", "p3.jpg"}));
  EXPECT_EQ(c->downloadedFileConvertErrorQty(), 0);
}

TEST_F(ConversionPassTest, NothingHappensWhenOffOrAlreadyUniform) {
  struct Case {
    std::string name;
    bool autoOn;
    std::string force;
    std::vector<std::string> exts;
  };
  // Forcing a format does not switch conversion on by itself: with the automatic setting off,
  // "png" has no effect.
  const std::vector<Case> cases = {
      {"auto off with force", false, "png", {"jpg", "webp"}},
      {"auto off", false, "", {"jpg", "webp"}},
      {"all of the target", true, "", {"webp", "webp"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(folder_);
    run_.context.config.convertable.auto_ = k.autoOn;
    run_.context.config.convertable.force = k.force;
    auto c = component("https://host/book/p3.jpg");
    // Not images: reading or converting them would fail and be logged.
    for (size_t i = 0; i < k.exts.size(); ++i) stage(*c, i + 1, k.exts[i], toBytes("bytes"));
    const auto before = folderContents();

    c->downloadedFilesConvert();

    EXPECT_EQ(folderContents(), before);
    EXPECT_EQ(c->downloadedFileConvertErrorQty(), 0);
    EXPECT_TRUE(trashedNames().empty());
    EXPECT_TRUE(run_.logRecords().empty());
    EXPECT_TRUE(run_.notifier.messages.empty());
  }
}

TEST_F(ConversionPassTest, UnknownTargetIsReportedOnce) {
  struct Case {
    std::string name;
    std::string force;
    bool saveFiles;
  };
  const std::vector<Case> cases = {{"nothing saved", "", false}, {"forced bmp", "bmp", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(folder_);
    // The log and the notifier's messages are cleared for each case, since the checks below expect
    // exactly one of each.
    fs::remove(run_.dir() / "test.log");
    run_.notifier.messages.clear();
    run_.context.config.convertable.force = k.force;
    // The expected texts end in "/book/p": the number, the extension and the query are left out
    // when the series is named.
    auto c = component("https://host/book/p3.jpg?size=large");
    if (k.saveFiles) {
      stage(*c, 2, "jpg", image("jpg"));
      stage(*c, 1, "webp", image("webp"));
    }
    // With nothing saved the folder removed above may still be absent, and listing it would throw.
    const auto before = fs::exists(folder_) ? folderContents() : decltype(folderContents())();

    c->downloadedFilesConvert();

    EXPECT_EQ(run_.notifier.messages,
              std::vector<std::string>{"形式変換で変換先の形式が不明です。\nhttps://host/book/p"});
    EXPECT_EQ(run_.logRecords(),
              std::vector<std::string>{
                  "想定外,形式変換で変換先の形式判断が失敗した。：https://host/book/p"});
    if (k.saveFiles) EXPECT_EQ(folderContents(), before);
    // An unknown target ends the pass before any file is tried, so the two staged files do not
    // count as failures.
    EXPECT_EQ(c->downloadedFileConvertErrorQty(), 0);
    EXPECT_TRUE(trashedNames().empty());
  }
}

// Each failing file stays as downloaded, counts once and is logged once.
TEST_F(ConversionPassTest, FailedFilesStayAndCount) {
  auto c = component("https://host/book/p5.jpg");
  stage(*c, 5, "jpg", image("jpg"));
  stage(*c, 4, "jpg", toBytes("not a JPEG at all"));  // conversion fails
  stage(*c, 3, "bmp", toBytes("BM"));                 // no source format
  stage(*c, 2, "jpg", image("jpg"));                  // vanishes before the pass
  stage(*c, 1, "webp", image("webp"));
  // The path stays in the series' list, so the pass still tries to open the file.
  fs::remove(folder_ / "p2.jpg");

  c->downloadedFilesConvert();

  EXPECT_EQ(c->downloadedFileConvertErrorQty(), 3);
  EXPECT_EQ(folderContents(), (std::map<std::string, std::string>{{"p1.webp", "WEBP 24 16\n"},
                                                                  {"p3.bmp", "BM"},
                                                                  {"p4.jpg", "not a JPEG at all"},
                                                                  {"p5.webp", "WEBP 24 16\n"}}));
  EXPECT_EQ(trashedNames(), std::vector<std::string>{"p5.jpg"});
  // The records follow the series' order, 4, 3, 2, and each names the step that failed:
  // converting, choosing the source format, opening.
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
  EXPECT_TRUE(run_.notifier.messages.empty());
}

TEST_F(ConversionPassTest, CollisionSuffixIsKept) {
  // Both files are JPEG, so without this the target would be "jpg" and nothing would be converted.
  run_.context.config.convertable.force = "webp";
  auto c = component("https://host/book/img005.jpg");
  stage(*c, 5, "jpg", image("jpg"), true);
  stage(*c, 5, "jpg", image("jpg"), true);
  ASSERT_EQ(c->downloadedFiles().back().filename(), "img005_(1).jpg");

  c->downloadedFilesConvert();

  // Only the extension is replaced. Were the suffix dropped, both twins would ask for the name
  // "img005.webp".
  EXPECT_EQ(folderContents(),
            (std::map<std::string, std::string>{{"img005.webp", "WEBP 24 16\n"},
                                                {"img005_(1).webp", "WEBP 24 16\n"}}));
  EXPECT_EQ(trashedNames(), (std::vector<std::string>{"img005.jpg", "img005_(1).jpg"}));
}

// Every series may share one folder: a converted file never replaces a file
// it was not converted from; it takes a free name as saving does.
TEST_F(ConversionPassTest, ExistingFileOfAnotherSeriesIsNotOverwritten) {
  const Bytes other = toBytes("a file of another series");
  // Two names are taken in advance, so the twin of p3.jpg has to pass over p3.webp and p3_(1).webp
  // and ends as p3_(2).webp.
  writeFileBytes(folder_ / "p3.webp", other);
  writeFileBytes(folder_ / "p3_(1).webp", other);
  auto c = component("https://host/book/p3.jpg");
  stage(*c, 3, "jpg", image("jpg"));
  stage(*c, 2, "webp", image("webp"));
  // The taken names differ in extension, so the download itself needs no suffix.
  ASSERT_EQ(c->downloadedFiles().front().filename(), "p3.jpg");

  c->downloadedFilesConvert();

  EXPECT_EQ(readFileBytes(folder_ / "p3.webp"), other);
  EXPECT_EQ(readFileBytes(folder_ / "p3_(1).webp"), other);
  EXPECT_EQ(identify(folder_ / "p3_(2).webp"), "WEBP 24 16\n");
  EXPECT_EQ(trashedNames(), std::vector<std::string>{"p3.jpg"});
  EXPECT_EQ(c->downloadedFileConvertErrorQty(), 0);
}

TEST_F(ConversionPassTest, FailedTrashIsLoggedButNotCounted) {
  fs::create_directories(trash_.parent_path());
  // A plain file where the Trash folder belongs makes the move to the Trash fail.
  writeFileBytes(trash_, toBytes("not a folder"));
  auto c = component("https://host/book/p2.jpg");
  stage(*c, 2, "jpg", image("jpg"));
  stage(*c, 1, "webp", image("webp"));

  c->downloadedFilesConvert();
  fs::remove(trash_);

  EXPECT_EQ(c->downloadedFileConvertErrorQty(), 0);
  // The twin is saved before the original is trashed, so a failed move leaves both p2.jpg and
  // p2.webp. The file counts as converted.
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
TEST_F(ConversionPassTest, FailedWriteLeavesNoPartialFile) {
  auto c = component("https://host/book/p2.jpg");
  // Random noise compresses badly without loss: 300 x 300 pixels of 3 bytes are 270,000 bytes raw,
  // so the PNG goes well past the limit of 65,536 bytes set below.
  const fs::path noise = run_.dir() / "noise.jpg";
  ASSERT_TRUE(
      imageMagick({"-size", "300x300", "xc:", "+noise", "Random", "-quality", "20"}, noise));
  stage(*c, 2, "jpg", readFileBytes(noise));
  stage(*c, 1, "png", image("png"));
  ASSERT_EQ(c->downloadedFileConvertToExt(), "jpg");
  run_.context.config.convertable.force = "png";  // large: raw noise

  const pid_t pid = fork();
  if (pid == 0) {
    // The default action of this signal would end the process at the limit. When it is ignored,
    // the write fails with EFBIG and the pass can handle the error.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    c->downloadedFilesConvert();
    // Leaves without running the parent's exit handlers or the rest of the test. The count travels
    // as the exit status because the child's memory is lost to the parent; the folder, the Trash
    // and the log are on disk and can be checked there.
    _exit(static_cast<int>(c->downloadedFileConvertErrorQty()));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // p1.png already has the forced format, so the one failure is p2.jpg.
  EXPECT_EQ(WEXITSTATUS(status), 1);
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
TEST_F(ConversionPassTest, TwoThreadsFinishAsOneDoes) {
  const fs::path large = run_.dir() / "large.png";
  ASSERT_TRUE(imageMagick({"-size", "400x400", "plasma:fractal"}, large));
  struct Outcome {
    std::map<std::string, Bytes> files;
    std::vector<std::string> trashed;
    std::vector<std::string> records;
    std::int64_t errorQty;
    // Compares every member, file bytes included, so two runs are equal only if names, contents,
    // Trash, records and count all agree.
    bool operator==(const Outcome&) const = default;
  };
  // `earlyBudget` above 0: each file is converted as soon as it is saved,
  // its outcome kept within that many bytes.
  const auto convertWith = [&](unsigned threads, std::int64_t earlyBudget = 0) {
    // Each run starts without the files, Trash entries and log of the one before, and with a
    // converter of its own thread count.
    fs::remove_all(folder_);
    fs::remove_all(trash_);
    fs::remove(run_.dir() / "test.log");
    run_.context.imgDataFormatConverter =
        std::make_unique<ImgDataFormatConverter>(0.7f, 80.0f, true, threads);
    auto c = component("https://host/book/p8.jpg");
    // Comes before the first save, as files saved earlier would not be converted early. The format
    // must be the one the series ends with: the tracked target goes "png", "jpg", and reaches
    // "webp" only with file 4.
    if (earlyBudget > 0) c->convertEarly(ImgDataFormatConverter::ImgFormat::webp, threads, earlyBudget);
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
  // The mislabelled p1.jpg and p3.png are converted like the rest: p3.png holds WebP bytes, yet
  // its extension is not the target's, so it gets a twin and goes to the Trash.
  EXPECT_EQ(one.trashed, (std::vector<std::string>{"p1.jpg", "p3.png", "p6.gif", "p7.jpg",
                                                   "p8.png"}));
  EXPECT_EQ(one.errorQty, 2);
  ASSERT_EQ(one.records.size(), 2u);
  EXPECT_TRUE(one.records[0].ends_with("：" + fileText("p5.jpg"))) << one.records[0];
  EXPECT_TRUE(one.records[1].ends_with("：" + fileText("p2.bmp"))) << one.records[1];
  EXPECT_EQ(two.records, one.records);
  // Five twins, p4.webp which needed no conversion, and the two failures p5.jpg and p2.bmp make
  // eight.
  EXPECT_EQ(two.files.size(), 8u);

  // Converted as each file is saved, every outcome kept or only the first
  // few (the rest converted by the pass): still the same end.
  const std::vector<std::pair<unsigned, std::int64_t>> early = {
      {1, std::int64_t{64} << 20}, {2, std::int64_t{64} << 20}, {2, 1}, {1, 2000}};
  // The large budget is 64 x 1,048,576 = 67,108,864 bytes, and 1 byte is less than a WebP file can
  // be. Each run is compared with the plain run on one thread, so what is kept early must not show
  // in the result.
  for (const auto& [threads, budget] : early)
    EXPECT_TRUE(convertWith(threads, budget) == one) << threads << " threads, budget " << budget;
}

}  // namespace
}  // namespace tovrin
