/*
 * Checks localUrlFromExecutablePath against real files and symbolic links in a fresh temporary
 * folder per test. A test lays out its files under dir_, passes one path to the function and
 * compares the four resulting fields through expectFilesIn. Some tests change the process-wide
 * current folder, which the fixture saves and restores.
 */
#include "platform/local_url.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace tovrin {
namespace {
namespace fs = std::filesystem;

class LocalUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/local_url_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The function resolves links, so the expected paths must start from a resolved folder too;
    // otherwise the comparisons would fail where /tmp is itself a link.
    dir_ = fs::canonical(pattern);
    previousCwd_ = fs::current_path();
  }
  void TearDown() override {
    // Leaves the folder before deleting it: in a deleted current folder, the next SetUp's
    // current_path() would throw.
    fs::current_path(previousCwd_);
    fs::remove_all(dir_);
  }
  fs::path touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    FILE* file = fopen(path.c_str(), "w");
    if (file != nullptr) fclose(file);
    return path;
  }

  fs::path dir_;
  fs::path previousCwd_;
};

void expectFilesIn(const LocalUrl& local, const fs::path& dir, const std::string& name) {
  EXPECT_EQ(local.executableName, name);
  EXPECT_EQ(local.configFile, dir / (name + "_config.json"));
  EXPECT_EQ(local.logFile, dir / (name + ".log"));
  EXPECT_EQ(local.queueFile, dir / (name + "_que.txt"));
}

TEST_F(LocalUrlTest, PlainAbsolutePath) {
  expectFilesIn(localUrlFromExecutablePath(touch(dir_ / "tools" / "grab")), dir_ / "tools", "grab");
}

TEST_F(LocalUrlTest, SymbolicLinkLeadsToTheTargetsFolderAndName) {
  fs::path target = touch(dir_ / "tools" / "grab.command");
  fs::create_directories(dir_ / "bin");
  fs::create_symlink(target, dir_ / "bin" / "fetch");
  // Both name and folder come from the target: bin/fetch gives "grab" in tools.
  expectFilesIn(localUrlFromExecutablePath(dir_ / "bin" / "fetch"), dir_ / "tools", "grab");
}

TEST_F(LocalUrlTest, LinkedFolderOnTheWayIsResolvedToo) {
  touch(dir_ / "real" / "grab");
  fs::create_directory_symlink(dir_ / "real", dir_ / "alias");
  expectFilesIn(localUrlFromExecutablePath(dir_ / "alias" / "grab"), dir_ / "real", "grab");
}

TEST_F(LocalUrlTest, ExtensionIsDropped) {
  struct Case {
    std::string fileName;
    std::string name;
  };
  // Only the last extension goes, and a leading dot starts none, so ".hidden" stays whole.
  const std::vector<Case> cases = {
      {"grab.command", "grab"},
      {"grab.tar.gz", "grab.tar"},
      {"tovrin", "tovrin"},
      {".hidden", ".hidden"},
  };
  for (const Case& c : cases) {
    expectFilesIn(localUrlFromExecutablePath(touch(dir_ / c.fileName)), dir_, c.name);
  }
}

TEST_F(LocalUrlTest, RelativePathIsTakenFromTheCurrentFolder) {
  touch(dir_ / "sub" / "grab");
  fs::current_path(dir_);
  expectFilesIn(localUrlFromExecutablePath("./sub/../sub/grab"), dir_ / "sub", "grab");
}

TEST_F(LocalUrlTest, BareCommandNameLooksInTheCurrentFolder) {
  // Started through PATH, argv[0] is only the name; nothing of that name
  // need exist in the current folder.
  fs::current_path(dir_);
  // fs::canonical alone would throw here, as the file does not exist.
  expectFilesIn(localUrlFromExecutablePath("grab"), dir_, "grab");
}

}  // namespace
}  // namespace tovrin
