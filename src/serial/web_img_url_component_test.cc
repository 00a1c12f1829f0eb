/*
 * Tests one image series from the copied address to the files, the log and the archive. The first
 * tests mostly construct the component and look at the number, the spelling order and the folder
 * it chose; the later ones run downloadSerialFile against a local test server. There the server's
 * request list shows which spellings were tried and in what order, the folder shows what was
 * saved, and the log shows what was recorded. ParallelWalk at the end repeats whole walks with
 * eight requests in flight and expects the outcome of the one-at-a-time walk.
 */
#include "serial/web_img_url_component.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>
#include <set>

#include "net/test_http_server.h"
#include "serial/random_uuid.h"
#include "serial/serial_test_support.h"

namespace tovrin {
namespace {

using Case = SeriesUrlError::Case;
using LetterCase = WebImgUrlComponent::LetterCase;

Url url(const std::string& fileName) { return *Url::parse("https://host/book/" + fileName); }

class ComponentConstruction : public ::testing::Test {
 protected:
  // Google Test builds a new fixture for each test, so a config changed in one does not reach the
  // next.
  TestSeries test;
};

TEST_F(ComponentConstruction, ReadsNumberPaddingExtensionOrderAndCase) {
  struct Expected {
    std::string fileName;
    std::int64_t num;
    bool zeroPadding;
    std::vector<std::string> exts;
    LetterCase letterCase;
    // Set only when the copied extension is neither all lower nor all upper case.
    std::optional<std::string> extOriginal;
  };
  // The copied extension moves to the front of webp, jpg, png, gif and the rest keep their order;
  // bmp is not in the list and changes nothing. A leading zero marks padding, so page0 is unpadded
  // but p00 is padded. Only the last run of digits counts: vol3_12 is 12. The name without an
  // extension comes out as upper case.
  const std::vector<Expected> cases = {
      {"img012.jpg", 12, true, {"jpg", "webp", "png", "gif"}, LetterCase::lower, {}},
      {"IMG_0001.JPG", 1, true, {"jpg", "webp", "png", "gif"}, LetterCase::upper, {}},
      {"Photo5.Jpg", 5, false, {"jpg", "webp", "png", "gif"}, LetterCase::lower, "Jpg"},
      {"page0.png", 0, false, {"png", "webp", "jpg", "gif"}, LetterCase::lower, {}},
      {"p00.gif", 0, true, {"gif", "webp", "jpg", "png"}, LetterCase::lower, {}},
      {"vol3_12.jpg", 12, false, {"jpg", "webp", "png", "gif"}, LetterCase::lower, {}},
      {"p3.bmp", 3, false, {"webp", "jpg", "png", "gif"}, LetterCase::lower, {}},
      {"p3", 3, false, {"webp", "jpg", "png", "gif"}, LetterCase::upper, {}},
      {"p3.ÉtÉ", 3, false, {"webp", "jpg", "png", "gif"}, LetterCase::lower, "ÉtÉ"},
  };
  for (const Expected& c : cases) {
    WebImgUrlComponent component(url(c.fileName), test.tools());
    const auto& priority = component.newUrlElementPriority();
    EXPECT_EQ(component.originalNum(), c.num) << c.fileName;
    EXPECT_EQ(priority.zeroPadding, c.zeroPadding) << c.fileName;
    EXPECT_EQ(priority.exts, c.exts) << c.fileName;
    EXPECT_EQ(priority.extLetterCase, c.letterCase) << c.fileName;
    EXPECT_EQ(priority.extOriginalOpt, c.extOriginal) << c.fileName;
  }
}

TEST_F(ComponentConstruction, MovesEveryEqualEntryToTheFront) {
  test.config.downloadTarget.exts = {"png", "jpg", "gif", "jpg"};
  WebImgUrlComponent component(url("a1.JPG"), test.tools());
  // Both jpg entries come forward and none is dropped; the match ignores case, as the copied name
  // has JPG.
  EXPECT_EQ(component.newUrlElementPriority().exts,
            (std::vector<std::string>{"jpg", "jpg", "png", "gif"}));
}

TEST_F(ComponentConstruction, RefusesNumbersItCannotTake) {
  // Set so that page10000 is over the maximum by one while still being a number that converts.
  test.config.downloadTarget.numRange_max = 9999;
  // The third name holds 2^63, one more than a signed 64-bit number can, so it fails to convert
  // before the maximum matters.
  const std::vector<std::pair<std::string, Case>> cases = {
      {"cover.jpg", Case::argUrl_numToInt_failed},
      {"p12345678901234567890.jpg", Case::argUrl_numToInt_failed},  // above 2^63 - 1
      {"p9223372036854775808.jpg", Case::argUrl_numToInt_failed},
      {"page10000.jpg", Case::argUrl_numMax_over},
  };
  for (const auto& [fileName, expected] : cases) {
    try {
      WebImgUrlComponent component(url(fileName), test.tools());
      ADD_FAILURE() << fileName << " was accepted";
    } catch (const SeriesUrlError& error) {
      EXPECT_EQ(error.kind, expected) << fileName;
      EXPECT_FALSE(error.description().empty());
    }
  }
  EXPECT_EQ(WebImgUrlComponent(url("page9999.jpg"), test.tools()).originalNum(), 9999);
  // Leading zeros pad a 20-digit run to a value that fits.
  test.config.downloadTarget.numRange_max = INT64_MAX;
  EXPECT_EQ(WebImgUrlComponent(url("p09223372036854775807.jpg"), test.tools()).originalNum(),
            INT64_MAX);
}

TEST_F(ComponentConstruction, NamesATimestampFolderWithoutCreatingIt) {
  WebImgUrlComponent first(url("img012.jpg"), test.tools());
  WebImgUrlComponent second(url("img012.jpg"), test.tools());
  const std::regex shape("_[0-9]{15}_[0-9A-F]{8}");
  for (const auto* component : {&first, &second}) {
    EXPECT_EQ(component->downloadFolder().parent_path(), test.downloadDirectory());
    EXPECT_TRUE(std::regex_match(component->downloadFolder().filename().string(), shape))
        << component->downloadFolder();
    // Naming a folder must not make it: a series that saves nothing leaves no empty folder behind,
    // as NoFolderWhenNothingIsSaved checks for a whole walk.
    EXPECT_FALSE(std::filesystem::exists(component->downloadFolder()));
  }
  // Made within the same millisecond or not, the UUID part keeps them apart.
  EXPECT_NE(first.downloadFolder(), second.downloadFolder());
}

TEST_F(ComponentConstruction, SavesStraightIntoTheDirectoryWhenAskedTo) {
  test.config.z_developerOnly.downloadFolder_notCreateTimestampFolder = true;
  WebImgUrlComponent component(url("img012.jpg"), test.tools());
  // lexically_normal keeps a trailing separator, so the expected path gets one from / "" to match
  // the component's folder.
  EXPECT_EQ(std::filesystem::path(component.downloadFolder()).lexically_normal(),
            (test.downloadDirectory() / "").lexically_normal());
}

// A 4 opens the third group and 8, 9, A or B the fourth, which mark a random UUID of version 4.
TEST(RandomUuid, HasTheCanonicalUpperCaseShape) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string text = randomUuidText();
    EXPECT_TRUE(std::regex_match(
        text, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << text;
    // Only the first eight digits are compared, as many as a folder name carries. Fifty draws make
    // 1225 pairs, so a chance clash among 2^32 values comes about three times in ten million runs.
    seen.insert(text.substr(0, 8));
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace tovrin

// The walk of a whole series against a test server, as a run makes it.
namespace tovrin {
namespace {

// Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string,
// so a missing file shows up as a content mismatch.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Binary content unique to `seed`, NUL and high bytes included.
std::string imageBytes(int seed, size_t size = 3000) {
  // The standard fixes this generator's sequence, so a test can make the expected bytes again from
  // the seed instead of keeping them.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Keeps the order of the list, so comparing names also checks the order of the series' files.
std::vector<std::string> fileNames(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.filename().string());
  return names;
}

class DownloadLoop : public TestHttpServerSuite {
 protected:
  // The constructor already reads the configuration, so a test has to change test.config before it
  // calls this.
  WebImgUrlComponent make(const std::string& path) {
    test.withDownloader();
    return WebImgUrlComponent(*Url::parse(server->url(path)), test.tools());
  }

  // A download directory that is a file: nothing can be written there.
  void blockDownloadDirectory() {
    std::ofstream(test.dir() / "blocker") << "x";
    // The path is given as a directory though a file sits there, so making a folder below it fails
    // with ENOTDIR.
    test.config.downloadSave.directory = Url::fromFilePath(test.dir() / "blocker", true);
  }

  // The 16 candidates of an img012.jpg-style series for a number nobody has.
  static std::vector<std::string> allSixteen(const std::string& dir, const std::string& padded,
                                             const std::string& plain, const std::string& query) {
    // For 011 and 11 this gives img011.jpg to img011.GIF, then img11.jpg to img11.GIF: 2 numbers
    // by 8 extensions, lower case before upper. The number changes slowest and the extension
    // fastest, which is the order the walk asks for them.
    std::vector<std::string> paths;
    for (const std::string& number : {padded, plain}) {
      for (const char* ext : {"jpg", "webp", "png", "gif", "JPG", "WEBP", "PNG", "GIF"}) {
        paths.push_back(dir + "img" + number + "." + ext + query);
      }
    }
    return paths;
  }

  TestSeries test;
};

TEST_F(DownloadLoop, WalksTheSeriesDownAndRecordsWhatIsMissing) {
  for (int n = 1; n <= 12; ++n) {
    // 11 is the gap; 0 has no file either, since the loop starts at 1.
    if (n == 11) continue;
    char name[32];
    std::snprintf(name, sizeof name, "s/img%03d.jpg", n);
    server->writeFile(name, imageBytes(n));
  }
  test.config.downloadTarget.numRange_min = 0;
  WebImgUrlComponent component = make("/s/img012.jpg?sig=abc");
  WebImgUrlComponent::FailureQty result = component.downloadSerialFile();

  // 12 is found at once, 11 costs sixteen requests, 10 down to 1 take one each because a miss
  // leaves the order alone, and 0 costs sixteen more: 43 in all.
  std::vector<std::string> expected = {"/s/img012.jpg?sig=abc"};
  for (const auto& path : allSixteen("/s/", "011", "11", "?sig=abc")) expected.push_back(path);
  for (int n = 10; n >= 1; --n) {
    char path[48];
    std::snprintf(path, sizeof path, "/s/img%03d.jpg?sig=abc", n);
    expected.push_back(path);
  }
  for (const auto& path : allSixteen("/s/", "000", "0", "?sig=abc")) expected.push_back(path);
  EXPECT_EQ(server->requests(), expected);

  EXPECT_EQ(result.downloadFailureQty, 2);
  EXPECT_EQ(result.downloadFileWriteErrorQty, 0);
  EXPECT_EQ(result.downloadedFileConvertErrorQty, 0);
  ASSERT_EQ(component.downloadedFiles().size(), 11u);
  for (const auto& file : component.downloadedFiles()) {
    EXPECT_EQ(file.parent_path(), component.downloadFolder());
    // The three digits after "img" give back the seed the page was made from.
    int n = std::stoi(file.filename().string().substr(3, 3));
    EXPECT_EQ(readFile(file), imageBytes(n)) << file;
  }
  EXPECT_EQ(component.downloadedFiles().front().filename(), "img012.jpg");
  EXPECT_EQ(component.downloadedFiles().back().filename(), "img001.jpg");

  const std::string dir = server->url("/s/");
  // A missing number is logged unpadded, with .xxx and without the query, while the closing record
  // keeps the query of the copied address.
  EXPECT_EQ(test.logRecords(),
            (std::vector<std::string>{
                "失敗,ダウンロードできず。：" + dir + "img11.xxx",
                "失敗,ダウンロードできず。：" + dir + "img0.xxx",
                "失敗,ダウンロード失敗の理由：HTTP 404：2件",
                "状況,連番のダウンロードを終えた。：" + server->url("/s/img012.jpg?sig=abc"),
            }));
  EXPECT_TRUE(test.desktop.notifications.messages.empty());
}

TEST_F(DownloadLoop, AFinishedSeriesIsPackedAndItsFolderTrashed) {
  for (int n : {1, 2, 4}) server->writeFile("p/p" + std::to_string(n) + ".png", imageBytes(n));
  struct Case {
    bool keepFolder;
    bool trashRefuses;
    std::vector<std::string> between;  // heads of the records between packing and the closing one
  };
  // Folder trashed, folder kept by setting, and a trash that refuses, which adds one record
  // between the packing record and the closing one.
  for (const Case& c : {Case{false, false, {}}, Case{true, false, {}},
                        Case{false, true, {"想定外,書庫にまとめた後にフォルダを削除でエラーした。"}}}) {
    test.config.downloadSave.archive = "cbz";
    test.config.downloadSave.archive_keepFolder = c.keepFolder;
    test.config.downloadSave.file_zeroPadding = false;
    test.desktop.trashRefuses = c.trashRefuses;
    test.desktop.trashed.clear();
    WebImgUrlComponent component = make("/p/p4.png");
    component.downloadSerialFile();
    const std::filesystem::path folder = component.downloadFolder();
    // The archive sits beside the folder, not in it, so trashing the folder leaves it alone.
    EXPECT_EQ(component.archive(), folder.parent_path() / (folder.filename().string() + ".cbz"));
    EXPECT_TRUE(std::filesystem::is_regular_file(component.archive()));
    const bool trashed = !c.keepFolder && !c.trashRefuses;
    EXPECT_EQ(std::filesystem::exists(folder), !trashed);
    EXPECT_EQ(test.desktop.trashed.size(), trashed ? 1u : 0u);
    const std::vector<std::string> records = test.logRecords();
    const auto packed = std::find(records.begin(), records.end(),
                                  "状況,連番を書庫にまとめた。：" +
                                      Url::fromFilePath(component.archive(), false).text());
    ASSERT_NE(packed, records.end());
    // Leaves out the packing record and the closing one: with the packing record at index 3 of 6,
    // 6 - 3 - 2 = 1 record lies between.
    ASSERT_EQ(records.end() - packed - 2, static_cast<std::ptrdiff_t>(c.between.size()));
    if (!c.between.empty()) EXPECT_EQ(packed[1].rfind(c.between[0], 0), 0u) << packed[1];
    EXPECT_EQ(records.back(), "状況,連番のダウンロードを終えた。：" + server->url("/p/p4.png"));
    // The next case starts afresh (the fake clock names the same folder).
    std::filesystem::remove_all(test.downloadDirectory());
    // The log is searched from its beginning, so records of this case must not be there for the
    // next one.
    std::filesystem::remove(test.dir() / "test.log");
  }
}

TEST_F(DownloadLoop, FollowsTheFormatAndCaseFoundLast) {
  server->writeFile("m/p005.jpg", imageBytes(5));
  server->writeFile("m/p004.png", imageBytes(4));
  server->writeFile("m/p003.jpg", imageBytes(3));
  test.config.downloadTarget.numRange_min = 3;
  WebImgUrlComponent component = make("/m/p005.jpg");
  EXPECT_EQ(component.downloadSerialFile().downloadFailureQty, 0);
  // 5 is jpg. For 4, jpg and webp fail and png is found, which moves png to the front, so 3 is
  // asked for as png before jpg.
  EXPECT_EQ(server->requests(),
            (std::vector<std::string>{"/m/p005.jpg", "/m/p004.jpg", "/m/p004.webp", "/m/p004.png",
                                      "/m/p003.png", "/m/p003.jpg"}));
  EXPECT_EQ(fileNames(component.downloadedFiles()),
            (std::vector<std::string>{"p005.jpg", "p004.png", "p003.jpg"}));
  EXPECT_EQ(readFile(component.downloadFolder() / "p004.png"), imageBytes(4));
}

TEST_F(DownloadLoop, UpperAndMixedCaseExtensionsAreSavedInLowerCase) {
  server->writeFile("u/IMG_0003.JPG", "3");
  server->writeFile("u/IMG_0002.JPG", "2");
  server->writeFile("u/IMG_0001.jpg", "1");
  server->writeFile("u/Photo3.Jpg", "3");
  server->writeFile("u/Photo2.Jpg", "2");
  server->writeFile("u/Photo1.jpg", "1");
  struct Case {
    std::string copied;
    std::vector<std::string> requests;
    std::vector<std::string> saved;
  };
  // IMG_0001 runs through the four upper-case extensions before lower-case jpg. Photo1 tries the
  // copied Jpg first and then plain jpg. Saved names get lower-case extensions and at least three
  // digits, so Photo3 becomes Photo003 while IMG_0003 keeps its four.
  const std::vector<Case> cases = {
      {"/u/IMG_0003.JPG",
       {"/u/IMG_0003.JPG", "/u/IMG_0002.JPG", "/u/IMG_0001.JPG", "/u/IMG_0001.WEBP",
        "/u/IMG_0001.PNG", "/u/IMG_0001.GIF", "/u/IMG_0001.jpg"},
       {"IMG_0003.jpg", "IMG_0002.jpg", "IMG_0001.jpg"}},
      {"/u/Photo3.Jpg",
       {"/u/Photo3.Jpg", "/u/Photo2.Jpg", "/u/Photo1.Jpg", "/u/Photo1.jpg"},
       {"Photo003.jpg", "Photo002.jpg", "Photo001.jpg"}},
  };
  for (const Case& c : cases) {
    // The server is shared by both cases, so the list is emptied to hold only this one's requests.
    server->clearRequests();
    WebImgUrlComponent component = make(c.copied);
    EXPECT_EQ(component.downloadSerialFile().downloadFailureQty, 0) << c.copied;
    EXPECT_EQ(server->requests(), c.requests);
    EXPECT_EQ(fileNames(component.downloadedFiles()), c.saved);
  }
}

TEST_F(DownloadLoop, FindsPaddedNumbersFromAnUnpaddedCopy) {
  for (const char* name : {"p/page10.jpg", "p/page09.jpg", "p/page08.jpg"}) {
    server->writeFile(name, name);
  }
  test.config.downloadTarget.numRange_min = 8;
  WebImgUrlComponent component = make("/p/page10.jpg");
  EXPECT_EQ(component.downloadSerialFile().downloadFailureQty, 0);
  // page10 shows no padding, so 9 goes through all eight extensions as page9 before page09.jpg
  // answers. Padding is then preferred, and 8 is found at the first try.
  EXPECT_EQ(
      server->requests(),
      (std::vector<std::string>{"/p/page10.jpg", "/p/page9.jpg", "/p/page9.webp", "/p/page9.png",
                                "/p/page9.gif", "/p/page9.JPG", "/p/page9.WEBP", "/p/page9.PNG",
                                "/p/page9.GIF", "/p/page09.jpg", "/p/page08.jpg"}));
  EXPECT_EQ(fileNames(component.downloadedFiles()),
            (std::vector<std::string>{"page010.jpg", "page009.jpg", "page008.jpg"}));
}

TEST_F(DownloadLoop, EncodedSlashInTheNameIsSavedInsideTheFolder) {
  // %2F is an encoded slash inside the file name. The request keeps it encoded, and the saved name
  // has _ in its place, so the leading ".." cannot lead out of the folder.
  server->setScript(R"({"/e/..%2Fa%2Fb2.jpg": {"body": "two"},
                        "/e/..%2Fa%2Fb1.jpg": {"body": "one"}})");
  WebImgUrlComponent component = make("/e/..%2Fa%2Fb2.jpg");
  EXPECT_EQ(component.downloadSerialFile().downloadFailureQty, 0);
  EXPECT_EQ(server->requests(),
            (std::vector<std::string>{"/e/..%2Fa%2Fb2.jpg", "/e/..%2Fa%2Fb1.jpg"}));
  EXPECT_EQ(fileNames(component.downloadedFiles()),
            (std::vector<std::string>{".._a_b002.jpg", ".._a_b001.jpg"}));
  EXPECT_EQ(readFile(component.downloadFolder() / ".._a_b001.jpg"), "one");
  std::vector<std::string> inDownloads;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(test.downloadDirectory())) {
    if (entry.is_regular_file()) inDownloads.push_back(entry.path().filename().string());
  }
  // Counts files at any depth, so a stray copy elsewhere in the download directory would fail the
  // test.
  EXPECT_EQ(inDownloads.size(), 2u);
}

TEST_F(DownloadLoop, FailedCandidatesOfEveryKindLeadToTheNextSpelling) {
  server->writeFile("k/img4.png", "4");
  // 4 as jpg is sent to a file: address and refused, as webp answers 503 on both tries, and png is
  // there. 3 gets 503 once and succeeds on the retry. 2 as png has an empty body, which counts as
  // a failure, and as jpg follows a redirect; it is saved under the name asked for, not the
  // redirect's target.
  server->setScript(R"({
    "/k/img4.jpg": {"redirect": "file:///etc/hostname"},
    "/k/img4.webp": {"statuses": [503, 503, 503]},
    "/k/img3.png": {"statuses": [503, 200], "body": "3"},
    "/k/img2.png": {"body": ""},
    "/k/img2.jpg": {"redirect": "/k/elsewhere.bin"},
    "/k/elsewhere.bin": {"body": "2"}
  })");
  test.config.downloadTarget.numRange_min = 2;
  WebImgUrlComponent component = make("/k/img4.jpg");
  EXPECT_EQ(component.downloadSerialFile().downloadFailureQty, 0);
  EXPECT_EQ(server->requests(),
            (std::vector<std::string>{"/k/img4.jpg", "/k/img4.webp", "/k/img4.webp", "/k/img4.png",
                                      "/k/img3.png", "/k/img3.png", "/k/img2.png", "/k/img2.jpg",
                                      "/k/elsewhere.bin"}));
  EXPECT_EQ(fileNames(component.downloadedFiles()),
            (std::vector<std::string>{"img004.png", "img003.png", "img002.jpg"}));
}

TEST_F(DownloadLoop, StalledCandidateTimesOutAndTheWalkGoesOn) {
  server->writeFile("t/img1.png", "1");
  // The answer would come after 4 seconds, well past the 1-second timeout set below; the request
  // is given up and not repeated, and png follows.
  server->setScript(R"({"/t/img1.jpg": {"stall": 4, "body": "late"}})");
  test.config.downloader.timeoutInterval = 1;
  test.config.downloadTarget.exts = {"jpg", "png"};
  WebImgUrlComponent component = make("/t/img1.jpg");
  EXPECT_EQ(component.downloadSerialFile().downloadFailureQty, 0);
  EXPECT_EQ(server->requests(), (std::vector<std::string>{"/t/img1.jpg", "/t/img1.png"}));
  EXPECT_EQ(fileNames(component.downloadedFiles()), std::vector<std::string>{"img001.png"});
}

TEST_F(DownloadLoop, UnwritableFileCountsAsAWriteErrorAndStillSetsTheSpelling) {
  server->writeFile("w/img2.png", "2");
  server->writeFile("w/img1.png", "1");
  blockDownloadDirectory();
  WebImgUrlComponent component = make("/w/img2.jpg");
  WebImgUrlComponent::FailureQty result = component.downloadSerialFile();
  // The pages exist on the server, so neither number is missing; both are write errors.
  EXPECT_EQ(result.downloadFailureQty, 0);
  EXPECT_EQ(result.downloadFileWriteErrorQty, 2);
  EXPECT_TRUE(component.downloadedFiles().empty());
  // png found for 2 although it could not be written: 1 is asked for in png first.
  EXPECT_EQ(server->requests(), (std::vector<std::string>{"/w/img2.jpg", "/w/img2.webp",
                                                          "/w/img2.png", "/w/img1.png"}));
  std::vector<std::string> records = test.logRecords();
  // Two failed saves and the closing record. No reason summary appears, because that lists only
  // numbers that were not found.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].starts_with("想定外,DLしたが保存できず。")) << records[0];
  EXPECT_TRUE(records[0].ends_with("：" + server->url("/w/img2.png"))) << records[0];
  EXPECT_NE(records[0].find("ENOTDIR"), std::string::npos) << records[0];
  EXPECT_TRUE(records[1].ends_with("：" + server->url("/w/img1.png"))) << records[1];
  EXPECT_TRUE(records[2].starts_with("状況,連番のダウンロードを終えた。：")) << records[2];
}

// The spelling is there, but its body cannot be held here: a save failure
// with its own reason, not a missing number and not the next spelling's status.
TEST_F(DownloadLoop, BodyThatCannotBeSpilledIsASaveFailureWithItsReason) {
  // 9 << 20 is 9437184 bytes, large enough for the body to go to a temporary file instead of
  // memory; with the directory blocked, that file cannot be written.
  server->writeFile("s/img1.png", std::string(9 << 20, 'x'));
  blockDownloadDirectory();
  WebImgUrlComponent component = make("/s/img1.jpg");
  WebImgUrlComponent::FailureQty result = component.downloadSerialFile();
  EXPECT_EQ(result.downloadFailureQty, 0);
  EXPECT_EQ(result.downloadFileWriteErrorQty, 1);
  EXPECT_EQ(server->requests(),
            (std::vector<std::string>{"/s/img1.jpg", "/s/img1.webp", "/s/img1.png"}));
  std::vector<std::string> records = test.logRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], "想定外,DLしたが保存できず。一時ファイルに書けない " + errnoText(ENOTDIR) +
                            "：" + server->url("/s/img1.png"));
  EXPECT_TRUE(records[1].starts_with("状況,連番のダウンロードを終えた。：")) << records[1];
}

TEST_F(DownloadLoop, NothingToVisitOrNothingToTryStillClosesTheSeries) {
  struct Case {
    std::int64_t numMin;
    std::vector<std::string> exts;
  };
  // With a minimum of 5, the copied 3 is already below it and no number is visited. With no
  // extensions, 3, 2 and 1 are visited but offer no candidates, so none is reported missing.
  for (const Case& c : std::vector<Case>{{5, {"jpg"}}, {1, {}}}) {
    server->clearRequests();
    // A new series each round, so that the log holds only this round's records.
    TestSeries local;
    local.config.downloadTarget.numRange_min = c.numMin;
    local.config.downloadTarget.exts = c.exts;
    local.withDownloader();
    WebImgUrlComponent component(*Url::parse(server->url("/n/img3.jpg")), local.tools());
    WebImgUrlComponent::FailureQty result = component.downloadSerialFile();
    EXPECT_EQ(result.downloadFailureQty, 0);
    EXPECT_TRUE(server->requests().empty());
    EXPECT_FALSE(std::filesystem::exists(component.downloadFolder()));
    EXPECT_EQ(local.logRecords(), std::vector<std::string>{"状況,連番のダウンロードを終えた。：" +
                                                           server->url("/n/img3.jpg")});
  }
}

TEST_F(DownloadLoop, FailureRecordOfANameThatIsNotUtf8StillReachesTheLog) {
  test.config.downloadTarget.numRange_min = 3;
  // The escapes are %82 and %A0, and the 3 after them is the number. The two bytes are not valid
  // UTF-8, so each shows as one U+FFFD in the record.
  WebImgUrlComponent component = make("/sj/%82%A03.jpg");  // Shift_JIS bytes
  EXPECT_EQ(component.downloadSerialFile().downloadFailureQty, 1);
  EXPECT_EQ(test.logRecords().front(),
            "失敗,ダウンロードできず。：" + server->url("/sj/") + "\uFFFD\uFFFD3.xxx");
}

TEST_F(DownloadLoop, TheSeriesEndsWithTheReasonsOfItsFailedNumbers) {
  // With jpg alone and a one-digit number, img<n>.JPG is every number's
  // last candidate: its answer gives the reason.
  test.config.downloadTarget.exts = {"jpg"};
  test.config.downloadTarget.numRange_min = 1;
  server->writeFile("r/img6.jpg", "6");
  server->writeFile("r/img2.jpg", "2");
  // 5 and 3 end in 403, 4 in 404, and 1, which has no script, in 404 too: two of each. The 500
  // given to img3.jpg is not reported, since JPG comes after it.
  server->setScript(R"({"/r/img5.JPG": {"statuses": [403]},
                        "/r/img4.JPG": {"statuses": [404]},
                        "/r/img3.JPG": {"statuses": [403]},
                        "/r/img3.jpg": {"statuses": [500]}})");
  WebImgUrlComponent component = make("/r/img6.jpg");
  EXPECT_EQ(component.downloadSerialFile().downloadFailureQty, 4);
  const std::string dir = server->url("/r/");
  EXPECT_EQ(test.logRecords(),
            (std::vector<std::string>{
                "失敗,ダウンロードできず。：" + dir + "img5.xxx",
                "失敗,ダウンロードできず。：" + dir + "img4.xxx",
                "失敗,ダウンロードできず。：" + dir + "img3.xxx",
                "失敗,ダウンロードできず。：" + dir + "img1.xxx",
                "失敗,ダウンロード失敗の理由：HTTP 403：2件",
                "失敗,ダウンロード失敗の理由：HTTP 404：2件",
                "状況,連番のダウンロードを終えた。：" + server->url("/r/img6.jpg"),
            }));
}

TEST_F(DownloadLoop, NoFolderWhenNothingIsSaved) {
  test.config.downloadTarget.numRange_min = 2;
  WebImgUrlComponent component = make("/none/img3.jpg");
  EXPECT_EQ(component.downloadSerialFile().downloadFailureQty, 2);
  // Numbers 3 and 2, with sixteen spellings each.
  EXPECT_EQ(server->requests().size(), 32u);
  EXPECT_FALSE(std::filesystem::exists(component.downloadFolder()));
}

// A series taken up again in its folder: the numbers saved there (under
// any of their names; img3.png is not one with padded names) are not requested, the others are, and
// the files of both kinds are the series' files, in the walk's order. After a finished walk nothing
// at all is requested.
TEST_F(DownloadLoop, AResumedSeriesRequestsOnlyWhatItsFolderLacks) {
  for (int n = 1; n <= 6; ++n)
    server->writeFile("r/img00" + std::to_string(n) + ".jpg", imageBytes(n));
  const std::filesystem::path folder = test.downloadDirectory() / "_earlier";
  std::filesystem::create_directories(folder);
  // 5 has two files and both count. 3 is present as img003_(1).jpg. other7 has another name before
  // its number, and 7 lies above the copied number 6, so neither is taken up.
  for (const char* name : {"img006.jpg", "img005.webp", "img005.jpg", "img003_(1).jpg", "img3.png",
                           "other7.jpg", "img007.jpg"}) {
    std::ofstream(folder / name) << name;
  }
  struct Case {
    bool walkFinished;
    std::vector<std::string> requested;
    std::vector<std::string> files;
  };
  // The second case relies on the first: 4, 2 and 1 were downloaded into the folder then, so the
  // same seven files are found with no request at all.
  const std::vector<Case> cases = {
      {false,
       {"/r/img004.jpg", "/r/img002.jpg", "/r/img001.jpg"},
       {"img006.jpg", "img005.jpg", "img005.webp", "img004.jpg", "img003_(1).jpg", "img002.jpg",
        "img001.jpg"}},
      {true,
       {},
       {"img006.jpg", "img005.jpg", "img005.webp", "img004.jpg", "img003_(1).jpg", "img002.jpg",
        "img001.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.walkFinished);
    server->clearRequests();
    WebImgUrlComponent component = make("/r/img006.jpg");
    ASSERT_TRUE(component.resumeIn(folder, c.walkFinished));
    EXPECT_EQ(component.downloadFolder(), folder);
    const WebImgUrlComponent::FailureQty result = component.downloadSerialFile();
    EXPECT_EQ(server->requests(), c.requested);
    EXPECT_EQ(fileNames(component.downloadedFiles()), c.files);
    EXPECT_EQ(result.downloadFailureQty, 0);
    EXPECT_FALSE(component.interrupted());
  }
  std::vector<std::string> resumed;
  for (const std::string& record : test.logRecords()) {
    if (record.find("中断した連番を同じフォルダで再開する。：") != std::string::npos) {
      resumed.push_back(record);
    }
  }
  EXPECT_EQ(resumed.size(), 2u);  // one for each take
  WebImgUrlComponent gone = make("/r/img006.jpg");
  const std::filesystem::path fresh = gone.downloadFolder();
  const std::filesystem::path elsewhere = test.dir() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, test.downloadDirectory() / "_link");
  // In turn: a folder that does not exist, one outside the download directory, a link inside it,
  // and the same link reached through "..", which path normalisation turns into the third.
  for (const auto& refused :
       {test.downloadDirectory() / "_removed", elsewhere, test.downloadDirectory() / "_link",
        test.downloadDirectory() / "_earlier" / ".." / "_link"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(gone.resumeIn(refused, false));
    // A refusal must leave the component on the new folder it named itself.
    EXPECT_EQ(gone.downloadFolder(), fresh);
  }
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// One series served under its own folder, walked once with one request at a
// time and once with several in flight.
struct ParallelCase {
  std::string name;
  std::string copied;  // file name of the copied URL
  std::int64_t numMin;
  std::vector<std::string> files;  // served, each with content unique to it
  std::string script;              // special answers, "DIR" standing for the folder
  bool unwritable = false;         // the download directory cannot be created
  std::vector<std::string> saved;  // expected names, in the order saved
};

// Everything the two walks must share.
struct Outcome {
  std::int64_t failed, unsaved;
  std::vector<std::string> saved;  // name and content of each file, in order
  std::vector<std::string> records;
  // This and exts are the spelling preference left at the end of the walk, so a walk that learned
  // from answers out of order is caught.
  bool zeroPadding;
  std::vector<std::string> exts;
  bool operator==(const Outcome&) const = default;
};

// The search goes on after the inserted text, so a replacement containing the searched text is not
// replaced again. DIR/a.jpg with DIR/ changed to /gaps8/ gives /gaps8/a.jpg.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class ParallelWalk : public DownloadLoop {
 protected:
  Outcome walk(const ParallelCase& c, int parallel) {
    // A folder for each request count, such as /gaps1/ and /gaps8/, keeps the answer histories of
    // the two walks apart.
    const std::string dir = "/" + c.name + std::to_string(parallel) + "/";
    // The content is the file's own path, so a page saved under the wrong number shows when the
    // walks are compared. substr(1) drops the leading slash for the server's file name.
    for (const std::string& file : c.files) server->writeFile(dir.substr(1) + file, dir + file);
    server->setScript(replaced(c.script, "DIR/", dir));
    TestSeries local;
    local.config.downloadTarget.numRange_min = c.numMin;
    local.config.downloader.parallelRequests = parallel;
    if (c.unwritable) {
      std::ofstream(local.dir() / "blocker") << "x";
      local.config.downloadSave.directory = Url::fromFilePath(local.dir() / "blocker", true);
    }
    local.withDownloader();
    WebImgUrlComponent component(*Url::parse(server->url(dir + c.copied)), local.tools());
    const WebImgUrlComponent::FailureQty result = component.downloadSerialFile();
    Outcome outcome{result.downloadFailureQty,
                    result.downloadFileWriteErrorQty,
                    {},
                    {},
                    component.newUrlElementPriority().zeroPadding,
                    component.newUrlElementPriority().exts};
    for (const auto& file : component.downloadedFiles()) {
      // The folder is cut back to / in contents and, below, in records; otherwise /gaps1/ against
      // /gaps8/ would make equal walks differ.
      outcome.saved.push_back(file.filename().string() + "=" + replaced(readFile(file), dir, "/"));
    }
    for (const std::string& record : local.logRecords()) {
      outcome.records.push_back(replaced(record, dir, "/"));
    }
    return outcome;
  }
};

TEST_F(ParallelWalk, SeveralRequestsInFlightGiveTheSerialOutcome) {
  // Each case lists its served files and, last, the names expected in the order saved. In gaps,
  // 16, 8 and 2 are missing while extension, case and padding keep changing. In retry, 5 succeeds
  // on its second try, 4 fails twice and is given up before its 200, 3 falls back to png after a
  // 403, and 2 is refused because an HTML page came as its body.
  const std::vector<ParallelCase> cases = {
      {"gaps",
       "img020.jpg",
       1,
       {"img020.jpg", "img019.jpg", "img018.png", "img017.png", "img015.webp", "img014.webp",
        "img13.jpg", "img12.jpg", "img11.JPG", "img10.JPG", "img009.gif", "img007.jpg", "img6.GIF",
        "img005.jpg", "img4.jpg", "img003.jpg", "img001.png"},
       "{}",
       false,
       {"img020.jpg", "img019.jpg", "img018.png", "img017.png", "img015.webp", "img014.webp",
        "img013.jpg", "img012.jpg", "img011.jpg", "img010.jpg", "img009.gif", "img007.jpg",
        "img006.gif", "img005.jpg", "img004.jpg", "img003.jpg", "img001.png"}},
      {"upper",
       "IMG_0012.JPG",
       5,
       {"IMG_0012.JPG", "IMG_0011.JPG", "IMG_0010.jpg", "IMG_0009.jpg", "IMG_0008.PNG",
        "IMG_0006.JPG", "IMG_5.jpg"},
       "{}",
       false,
       {"IMG_0012.jpg", "IMG_0011.jpg", "IMG_0010.jpg", "IMG_0009.jpg", "IMG_0008.png",
        "IMG_0006.jpg", "IMG_0005.jpg"}},
      // Above 99 both spellings of a number are the same address, asked for
      // twice; 97 exists only as its very last candidate.
      {"repeat",
       "img108.jpg",
       95,
       {"img108.jpg", "img107.jpg", "img105.GIF", "img104.gif", "img103.gif", "img101.jpg",
        "img099.jpg", "img098.jpg", "img097.GIF", "img96.jpg"},
       "{}",
       false,
       {"img108.jpg", "img107.jpg", "img105.gif", "img104.gif", "img103.gif", "img101.jpg",
        "img099.jpg", "img098.jpg", "img097.gif", "img096.jpg"}},
      {"retry",
       "img006.jpg",
       1,
       {"img006.jpg", "img005.jpg", "img004.jpg", "img003.png", "img002.jpg", "img001.jpg"},
       R"({"DIR/img005.jpg": {"statuses": [500, 200]},
           "DIR/img004.jpg": {"statuses": [502, 504, 200]},
           "DIR/img003.jpg": {"statuses": [403]},
           "DIR/img002.jpg": {"body": "<html><body>not here</body></html>"}})",
       false,
       {"img006.jpg", "img005.jpg", "img003.png", "img001.jpg"}},
      {"unsaved", "img004.jpg", 1, {"img004.jpg", "img003.png", "img001.png"}, "{}", true, {}},
      // A server asking to slow down: the rest of the series goes one at a time.
      {"slower",
       "img005.jpg",
       1,
       {"img005.jpg", "img004.jpg", "img003.jpg", "img002.png", "img001.png"},
       R"({"DIR/img004.jpg": {"statuses": [429, 200]}})",
       false,
       {"img005.jpg", "img004.jpg", "img003.jpg", "img002.png", "img001.png"}},
      // 429 and 503 answers count against tryCountLimit with the immediate
      // retries before them, however far ahead they were asked. (Only first
      // spellings carry the answer histories: a spelling asked for ahead and
      // then dropped would move a history the serial walk never moves.)
      {"tries500",
       "img005.jpg",
       3,
       {"img005.jpg", "img004.jpg", "img004.png", "img003.jpg"},
       R"({"DIR/img004.jpg": {"statuses": [500, 503, 200]}})",
       false,
       {"img005.jpg", "img004.png", "img003.jpg"}},
      {"tries503",
       "img005.jpg",
       3,
       {"img005.jpg", "img004.jpg", "img004.png", "img003.jpg"},
       R"({"DIR/img004.jpg": {"statuses": [503, 503, 200]}})",
       false,
       {"img005.jpg", "img004.png", "img003.jpg"}},
  };
  for (const ParallelCase& c : cases) {
    const Outcome serial = walk(c, 1);
    std::vector<std::string> names;
    // Each entry is name=content, and the name ends at the first =.
    for (const std::string& saved : serial.saved) names.push_back(saved.substr(0, saved.find('=')));
    // The serial walk is checked against the written list first; comparing only the two walks
    // would pass if both were wrong in the same way.
    EXPECT_EQ(names, c.saved) << c.name;
    EXPECT_EQ(walk(c, 8), serial) << c.name;
  }
}

}  // namespace
}  // namespace tovrin
