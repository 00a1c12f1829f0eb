/*
 * Checks how the cookies setting becomes a path and which files are reported for given modes and
 * settings. The second test makes both files once in a temporary folder, then each row sets their
 * modes, builds a fresh configuration and compares the ordered result.
 */
#include "config/secret_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/desktop_dir.h"
#include "platform/test_support.h"

namespace tovrin {
namespace {

TEST(SecretFilesTest, CookiesFileSettingExpandsTheHomeFolder) {
  EXPECT_EQ(cookiesFilePath("~/c/cookies.txt"), userHomeDirectory() / "c/cookies.txt");
  EXPECT_EQ(cookiesFilePath("/etc/cookies.txt"), std::filesystem::path("/etc/cookies.txt"));
  EXPECT_EQ(cookiesFilePath(""), std::filesystem::path());
}

TEST(SecretFilesTest, NamesSecretFilesOthersCanReadOnlyWhenASecretIsSet) {
  testing::TempDir dir;
  const std::filesystem::path configFile = dir.path() / "tovrin_config.json";
  const std::filesystem::path cookiesFile = dir.path() / "cookies.txt";
  std::ofstream(configFile) << "{}";
  std::ofstream(cookiesFile) << "";
  using Paths = std::vector<std::filesystem::path>;
  struct Row {
    const char* name;
    mode_t configMode;
    mode_t cookiesMode;
    bool headers;
    bool cookies;
    Paths expected;
  };
  // A readable file counts only through the settings: in the group row the cookies file is 0644
  // but no cookiesFile is set, so the configuration file alone is expected.
  for (const Row& row : {
           Row{"no secret", 0644, 0644, false, false, {}},
           Row{"private files", 0600, 0600, true, true, {}},
           Row{"headers, config readable by all", 0644, 0600, true, false, {configFile}},
           Row{"headers, config readable by the group", 0640, 0644, true, false, {configFile}},
           Row{"cookies file readable by others", 0600, 0604, false, true, {cookiesFile}},
           Row{"both readable", 0644, 0644, false, true, {configFile, cookiesFile}},
       }) {
    SCOPED_TRACE(row.name);
    // Modes are set by chmod because those given at creation are cut by the umask.
    ASSERT_EQ(chmod(configFile.c_str(), row.configMode), 0);
    ASSERT_EQ(chmod(cookiesFile.c_str(), row.cookiesMode), 0);
    Config config;
    if (row.headers) config.downloader.headers = {{"https://h", {{"Cookie", "a=b"}}}};
    if (row.cookies) config.downloader.cookiesFile = cookiesFile.string();
    EXPECT_EQ(secretFilesReadableByOthers(config, configFile), row.expected);
    // Looks at the mode again after the call, since the check must only report.
    struct stat status {};
    ASSERT_EQ(stat(configFile.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, row.configMode);  // left as it was
  }
}

}  // namespace
}  // namespace tovrin
