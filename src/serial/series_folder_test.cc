/*
 * Checks on disk how a series folder names its files and writes them whole. The `Save` fixture
 * builds a `Series`, which pairs the parsed URL with its folder and records what every save came
 * to: the path in `files`, or the text of a caught `Error` in `errors`. Tests set the fixture's
 * padding, extensions and folder choice first, then call `make`, because the folder gets its own
 * copy of them. They save bodies and compare the recorded names with the directory's real content.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "serial/serial_test_support.h"
#include "serial/series_folder.h"
#include "text/text.h"

namespace tovrin {
namespace {

using Element = NewUrlElement;

// A file that can't be opened reads as "", so a missing file shows up as a failed comparison with
// the expected content.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A series folder for a copied URL, and what its saves came to.
struct Series {
  SeriesUrl url;
  SeriesFolder folder;
  std::vector<std::filesystem::path> files;  // saved, in order
  std::vector<std::string> errors;           // of the saves that failed

  const std::filesystem::path& downloadFolder() const { return folder.path(); }
  const std::vector<std::filesystem::path>& downloadedFiles() const { return files; }
  std::filesystem::path saveUrlWithSuffix(const Element& element) const {
    return folder.saveUrlWithSuffix(element);
  }
  Url newUrl(const Element& element) const { return url.newUrl(element); }
  // Only `Error` is caught and recorded; another exception type escapes and fails the test. A
  // failed save adds nothing to `files`, so the two vectors' sizes together tell how many saves
  // were tried.
  void downloadedFileSave(const Element& element, DownloadedBody body) {
    try {
      files.push_back(folder.save(element, body));
    } catch (const Error& error) {
      errors.push_back(error.description());
    }
  }
  // Wraps plain bytes as a body held in memory: no backing file, and `size` set by hand to match
  // the byte count.
  void downloadedFileSave(const Element& element, const Bytes& bytes) {
    downloadedFileSave(element, DownloadedBody{bytes, std::nullopt,
                                               static_cast<std::int64_t>(bytes.size()), "", {}});
  }
};

// GoogleTest constructs a new fixture for each test, so a changed `save`, `timestamped` or `exts`
// doesn't reach the next one.
class Save : public ::testing::Test {
 protected:
  // A timestamped series folder below the download directory, or the
  // directory itself.
  Series make(const std::string& copied = "https://host/b/img012.jpg") {
    // INT64_MAX as the highest allowed number switches that limit off, so a copied address is
    // refused here only when its number can't be read.
    SeriesUrl url(*Url::parse(copied), INT64_MAX);
    const std::filesystem::path path =
        timestamped ? test.downloadDirectory() / "_series" : test.downloadDirectory();
    // The longest configured extension decides how much room long names must leave: 4 for the
    // default list, from "webp".
    size_t extMax = 0;
    for (const std::string& ext : exts) extMax = std::max(extMax, ext.size());
    SeriesFolder::Naming naming{url.name(), save.file_zeroPadding, save.file_zeroPadding_digitMin,
                                extMax};
    return Series{url, SeriesFolder(path, naming), {}, {}};
  }
  TestSeries test;  // for its temporary folder
  struct {
    bool file_zeroPadding = true;
    std::int64_t file_zeroPadding_digitMin = 3;
  } save;
  bool timestamped = true;
  std::vector<std::string> exts = {"webp", "jpg", "png", "gif"};  // the configured list
};

TEST_F(Save, NamesTheFileFromTheConfiguredPadding) {
  struct Case {
    bool zeroPadding;
    std::int64_t digitMin;
    Element element;
    std::string name;
  };
  // The copied "012" is three digits wide. With padding on, the wider of that and the minimum
  // wins, whatever the element's own flag says: minimum 4 gives "0005", while 2, 0 and -3 all give
  // "005", and 1234 is never cut. With padding off, the element's flag decides between "005" and
  // "5", and the minimum is ignored. Extensions are saved in lower case.
  const std::vector<Case> cases = {
      {true, 4, {5, false, "png"}, "img0005.png"},   {true, 2, {5, false, "png"}, "img005.png"},
      {true, 2, {1234, true, "jpg"}, "img1234.jpg"}, {true, 0, {5, false, "png"}, "img005.png"},
      {true, -3, {5, false, "png"}, "img005.png"},   {false, 4, {5, true, "JPG"}, "img005.jpg"},
      {false, 4, {5, false, "Jpg"}, "img5.jpg"},
  };
  for (const Case& c : cases) {
    save.file_zeroPadding = c.zeroPadding;
    save.file_zeroPadding_digitMin = c.digitMin;
    Series component = make();
    EXPECT_EQ(component.saveUrlWithSuffix(c.element), component.downloadFolder() / c.name);
  }
}

TEST_F(Save, AnAbsurdPaddingMinimumFailsAsAWriteNotAsACrash) {
  // A string of that many zeros could not be built, so the padding has to be bounded before the
  // name is made. The bounded name is still refused by the save, which must arrive as one recorded
  // `Error`.
  save.file_zeroPadding_digitMin = INT64_MAX;
  Series component = make();
  Element element{5, true, "jpg"};
  EXPECT_LE(component.saveUrlWithSuffix(element).filename().string().size(), 300u);
  component.downloadedFileSave(element, toBytes("x"));
  EXPECT_TRUE(component.downloadedFiles().empty());
  EXPECT_EQ(component.errors.size(), 1u);
}

TEST_F(Save, CreatesTheFolderOnlyWhenAFileIsSaved) {
  Series component = make();
  // Neither `make` nor the `SeriesFolder` constructor may touch the disk; a series that saves
  // nothing leaves no empty folder behind.
  EXPECT_FALSE(std::filesystem::exists(component.downloadFolder()));
  Element element{5, true, "jpg"};
  component.downloadedFileSave(element, toBytes("abc"));
  ASSERT_EQ(component.downloadedFiles().size(), 1u);
  EXPECT_EQ(component.downloadedFiles()[0], component.downloadFolder() / "img005.jpg");
  EXPECT_EQ(readFile(component.downloadedFiles()[0]), "abc");
}

TEST_F(Save, NeverOverwritesAnExistingName) {
  Series component = make();
  Element element{5, false, "png"};
  const std::filesystem::path folder = component.downloadFolder();
  std::filesystem::create_directories(folder / "img005_(2).png");  // a directory takes a name too
  // The directory occupies "_(2)", so the third save must step over it to "_(3)". The list holds
  // 100 names: the plain one, "_(1)", and "_(3)" to "_(100)".
  std::vector<std::string> expected = {"img005.png", "img005_(1).png", "img005_(3).png"};
  for (int n = 4; n <= 100; ++n) expected.push_back("img005_(" + std::to_string(n) + ").png");
  for (size_t i = 0; i < expected.size(); ++i) {
    component.downloadedFileSave(element, toBytes(std::to_string(i)));
    ASSERT_EQ(component.downloadedFiles().back().filename(), expected[i]);
  }
  // With the plain name and every suffix up to "_(100)" taken, the next save falls back to eight
  // hexadecimal digits. They can't be predicted, hence the pattern in place of a fixed name.
  component.downloadedFileSave(element, toBytes("last"));
  std::string last = component.downloadedFiles().back().filename().string();
  EXPECT_TRUE(std::regex_match(last, std::regex("img005_[0-9A-F]{8}\\.png"))) << last;
  EXPECT_EQ(readFile(folder / "img005.png"), "0");  // the first one is intact
  EXPECT_EQ(readFile(folder / last), "last");
}

TEST_F(Save, SecondDownloadIntoTheSameFolderGetsSuffixes) {
  timestamped = false;
  Element element{5, false, "png"};
  // Each round builds a new `Series` with no memory of the earlier one, so the free name has to be
  // found from what is on disk.
  for (int round = 0; round < 2; ++round) {
    Series component = make();
    component.downloadedFileSave(element, toBytes("r"));
  }
  EXPECT_TRUE(std::filesystem::exists(test.downloadDirectory() / "img005.png"));
  EXPECT_TRUE(std::filesystem::exists(test.downloadDirectory() / "img005_(1).png"));
}

TEST_F(Save, DecodedSlashAndNulStayInsideTheFolder) {
  // Decoded, "%2F" is a path separator and "%00" ends a C string: kept as they are, the name would
  // climb out of the folder or be cut at the NUL. Each becomes one underscore, and the dots stay
  // because without a separator they are harmless text.
  Series component = make("https://host/b/..%2F..%2Fx%00y012.jpg");
  Element element{12, true, "jpg"};
  Url url = component.newUrl(element);
  EXPECT_EQ(url.text(), "https://host/b/..%2F..%2Fx%00y012.jpg");  // the address keeps its text
  component.downloadedFileSave(element, toBytes("z"));
  ASSERT_EQ(component.downloadedFiles().size(), 1u);
  EXPECT_EQ(component.downloadedFiles()[0], component.downloadFolder() / ".._.._x_y012.jpg");
  EXPECT_EQ(readFile(component.downloadedFiles()[0]), "z");
}

TEST_F(Save, ControlLineBreakAndDirectionCharactersBecomeUnderscores) {
  struct Case {
    std::string copied;
    std::string saved;
  };
  // One character gives one underscore, however many bytes it takes: "%C2%80" is two bytes but a
  // single "_", so the row with six controls yields six. U+202F stays although it directly follows
  // the replaced U+202E, which pins the end of that range. The raw-byte literals are split before
  // "012" because a hex escape would otherwise swallow the digits.
  const std::vector<Case> cases = {
      {"a%0Ab%0Dc012.jpg", "a_b_c012.jpg"},
      {"%E2%80%A8x%E2%80%A9012.jpg", "_x_012.jpg"},
      {"gpj.%E2%80%AEevil012.jpg", "gpj._evil012.jpg"},
      {"%E2%80%AA%E2%80%AD%E2%81%A6%E2%81%A9012.jpg", "____012.jpg"},
      {"%01%1F%7F%C2%80%C2%85%C2%9F012.jpg", "______012.jpg"},
      // Look-alikes that are not controls, and bytes that are not UTF-8, stay.
      {"%C2%A0%E2%80%8B%E2%80%AF012.jpg", "\u00A0\u200B\u202F012.jpg"},
      {"%82%A0012.jpg",
       "\x82\xA0"
       "012.jpg"},
      {"%C0%AF012.jpg",
       "\xC0\xAF"
       "012.jpg"},                             // an overlong "/" is not one
      {"p012%0A%E2%80%AE.jpg", "p012__.jpg"},  // after the number too
  };
  for (const Case& c : cases) {
    Series component = make("https://host/b/" + c.copied);
    Element element{12, true, "jpg"};
    component.downloadedFileSave(element, toBytes("n"));
    ASSERT_EQ(component.downloadedFiles().size(), 1u) << c.copied;
    EXPECT_EQ(component.downloadedFiles()[0].filename().string(), c.saved) << c.copied;
  }
}

TEST_F(Save, LongNamesAreShortenedBeforeTheNumberToLeaveRoomForSuffixAndTrash) {
  const std::string kana = "%E3%81%82";  // "\u3042", three bytes
  std::string left;
  for (int i = 0; i < 100; ++i) left += kana;  // 300 bytes decoded
  timestamped = false;
  exts = {"jpg", "webp"};
  // 255 bytes less the longest suffix (9), "." + the longest extension
  // (webp) and ".trashinfo" leave 231 bytes for the name before its suffix.
  const size_t baseMax = 255 - 9 - 5 - 10;
  for (const std::string& right : {std::string(), std::string("_end")}) {
    std::filesystem::remove_all(test.downloadDirectory());
    std::vector<std::string> names;
    // Both rounds save the same number into the same directory; the second shows that the
    // collision suffix is added to the already shortened name.
    for (int round = 0; round < 2; ++round) {
      Series component = make("https://host/b/" + left + "012" + right + ".jpg");
      Element element{7, true, "jpg"};
      component.downloadedFileSave(element, toBytes("long"));
      ASSERT_EQ(component.downloadedFiles().size(), 1u) << right;
      names.push_back(component.downloadedFiles()[0].filename().string());
    }
    const std::string tail = "007" + right + ".jpg";
    ASSERT_TRUE(names[0].ends_with(tail)) << names[0];
    const std::string base = names[0].substr(0, names[0].size() - 4);
    EXPECT_LE(base.size(), baseMax);
    // A kana takes three bytes, so stopping at a character boundary wastes two at most. With no
    // text after the number, 231 - 3 leaves 228 bytes, exactly 76 kana. With "_end", 231 - 7
    // leaves 224, so 74 kana fill 222 and the base comes to 229.
    EXPECT_GT(base.size(), baseMax - 3);  // cut no more than needed, at a character boundary
    const std::string shortened = names[0].substr(0, names[0].size() - tail.size());
    EXPECT_TRUE(isValidUtf8(shortened));
    EXPECT_EQ(names[1], base + "_(1).jpg");
  }
  // A name that fits keeps every character.
  Series component = make("https://host/b/" + kana + "012.jpg");
  EXPECT_EQ(component.saveUrlWithSuffix({7, true, "jpg"}).filename(), "\u3042007.jpg");
}

TEST_F(Save, AWriteThatFailsPartWayLeavesNoFile) {
  // The file size limit fails a write part-way as a full disk would.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write return EFBIG, an error the save can report.
  signal(SIGXFSZ, SIG_IGN);
  Series component = make();
  Element element{5, true, "jpg"};
  struct rlimit small = saved;
  // Only the soft limit is lowered; an unprivileged process may raise it again up to the unchanged
  // hard limit. 4096 bytes stop the 10000-byte body part-way but let the 100-byte one through.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  component.downloadedFileSave(element, Bytes(10000, 7));
  component.downloadedFileSave(element, Bytes(100, 8));
  // The limit belongs to the whole process, so it is put back before the checks on the result: a
  // failing ASSERT returns at once and would leave later tests running under it.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, SIG_DFL);

  ASSERT_EQ(component.downloadedFiles().size(), 1u);
  EXPECT_EQ(component.downloadedFiles()[0].filename(), "img005.jpg");  // the name stayed free
  EXPECT_EQ(readFile(component.downloadedFiles()[0]), std::string(100, 8));
  // Listing the folder, not just looking for the expected name, also catches a partial file left
  // under some other name.
  std::vector<std::string> inFolder;
  for (const auto& entry : std::filesystem::directory_iterator(component.downloadFolder())) {
    inFolder.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(inFolder, std::vector<std::string>{"img005.jpg"});
  ASSERT_EQ(component.errors.size(), 1u);
  EXPECT_NE(component.errors[0].find("EFBIG"), std::string::npos) << component.errors[0];
}

TEST_F(Save, ABodyKeptInAFileIsLinkedIntoPlaceOrCopiedFromAnotherFilesystem) {
  // The download directory (same filesystem) and /dev/shm (a tmpfs when
  // there is one) hold the body until it is saved.
  std::filesystem::create_directories(test.downloadDirectory());
  // A hard link can't cross filesystems, so a body waiting in the download directory can be linked
  // into place, while one on a separate tmpfs has to be copied.
  std::vector<std::filesystem::path> spillDirs = {test.downloadDirectory()};
  if (std::filesystem::is_directory("/dev/shm")) spillDirs.push_back("/dev/shm");
  Series component = make();
  for (size_t i = 0; i < spillDirs.size(); ++i) {
    // Length and letter both differ per round, so a truncated or mixed-up body can't pass as the
    // right one.
    const std::string content(200000 + i, static_cast<char>('a' + i));
    DownloadedBody body;
    body.file.emplace(spillDirs[i]);
    body.file->append(toBytes(content));
    body.size = body.file->size();
    Element element{5, true, "jpg"};
    component.downloadedFileSave(element, std::move(body));
    ASSERT_EQ(component.downloadedFiles().size(), i + 1) << spillDirs[i];
    EXPECT_EQ(readFile(component.downloadedFiles()[i]), content) << spillDirs[i];
  }
  EXPECT_EQ(component.downloadedFiles()[1].filename(), "img005_(1).jpg");
  std::vector<std::string> inDownloads;
  // Searches the test's whole directory, so a spill file left beside the series folder would be
  // found as well.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(test.dir())) {
    if (entry.is_regular_file()) inDownloads.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order. Sorted, "img005.jpg" comes first because "." is
  // below "_" in ASCII.
  std::sort(inDownloads.begin(), inDownloads.end());
  std::vector<std::string> expected = {"img005.jpg"};
  if (spillDirs.size() > 1) expected.push_back("img005_(1).jpg");
  EXPECT_EQ(inDownloads, expected);
}

TEST_F(Save, AFolderThatCannotBeMadeFailsTheWriteWithItsReason) {
  // A regular file where the download directory should be: nothing can be
  // created below it, whoever runs the test.
  std::filesystem::create_directories(test.downloadDirectory());
  // "_series" is the folder name `make` uses. The temporary stream closes at the end of the
  // statement, so the file exists before the save.
  std::ofstream(test.downloadDirectory() / "_series") << "x";
  Series component = make();
  component.downloadedFileSave({5, true, "jpg"}, toBytes("abc"));
  EXPECT_TRUE(component.downloadedFiles().empty());
  ASSERT_EQ(component.errors.size(), 1u);
  EXPECT_NE(component.errors[0].find("ENOTDIR"), std::string::npos) << component.errors[0];
}

}  // namespace
}  // namespace tovrin
