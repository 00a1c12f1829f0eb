/*
 * Runs the location logic against real folders, links and permissions in a temporary tree made
 * afresh for each test. The plain fixture covers a writable executable folder, where the files lie
 * beside the resolved executable, and the search through PATH. The derived fixture takes write
 * access away and asks from a child process, so the XDG folders come into play. Tests change the
 * process's current folder and environment, and both are put back afterwards.
 */
#include "platform/local_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "platform/test_support.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

class LocalFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/local_files_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The code under test resolves symbolic links, so expected paths must start from a resolved
    // folder too, or they would differ wherever /tmp is itself a link.
    dir_ = fs::canonical(pattern);
    previousCwd_ = fs::current_path();
  }
  void TearDown() override {
    // Leave the tree before removing it; a test may have made one of its folders the current one.
    fs::current_path(previousCwd_);
    fs::remove_all(dir_);
  }
  // Makes an empty file and its missing parent folders. fopen asks for no execute permission, so a
  // file meant to be found through PATH needs its permissions set afterwards.
  fs::path touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    FILE* file = fopen(path.c_str(), "w");
    if (file != nullptr) fclose(file);
    return path;
  }

  fs::path dir_;
  fs::path previousCwd_;
};

void expectFilesIn(const LocalFiles& local, const fs::path& dir, const std::string& name) {
  EXPECT_EQ(local.executableName, name);
  EXPECT_EQ(local.configFile, dir / (name + "_config.json"));
  EXPECT_EQ(local.logFile, dir / (name + ".log"));
  EXPECT_EQ(local.queueFile, dir / (name + "_que.txt"));
}

// The file is not executable, which does not matter here: a path with a "/" is never checked for
// that.
TEST_F(LocalFilesTest, PlainAbsolutePath) {
  expectFilesIn(localFilesFromExecutablePath(touch(dir_ / "tools" / "grab")), dir_ / "tools", "grab");
}

// The link is called "fetch", yet neither that name nor "bin" shows in the result: the link is
// resolved first, and then "grab.command" loses its extension.
TEST_F(LocalFilesTest, SymbolicLinkLeadsToTheTargetsFolderAndName) {
  fs::path target = touch(dir_ / "tools" / "grab.command");
  fs::create_directories(dir_ / "bin");
  fs::create_symlink(target, dir_ / "bin" / "fetch");
  expectFilesIn(localFilesFromExecutablePath(dir_ / "bin" / "fetch"), dir_ / "tools", "grab");
}

TEST_F(LocalFilesTest, LinkedFolderOnTheWayIsResolvedToo) {
  touch(dir_ / "real" / "grab");
  fs::create_directory_symlink(dir_ / "real", dir_ / "alias");
  expectFilesIn(localFilesFromExecutablePath(dir_ / "alias" / "grab"), dir_ / "real", "grab");
}

TEST_F(LocalFilesTest, ExtensionIsDropped) {
  struct Case {
    std::string fileName;
    std::string name;
  };
  // Only the text from the last dot goes, so "grab.tar.gz" gives "grab.tar", while the leading dot
  // of ".hidden" starts no extension.
  const std::vector<Case> cases = {
      {"grab.command", "grab"},
      {"grab.tar.gz", "grab.tar"},
      {"tovrin", "tovrin"},
      {".hidden", ".hidden"},
  };
  for (const Case& c : cases) {
    expectFilesIn(localFilesFromExecutablePath(touch(dir_ / c.fileName)), dir_, c.name);
  }
}

TEST_F(LocalFilesTest, RelativePathIsTakenFromTheCurrentFolder) {
  touch(dir_ / "sub" / "grab");
  fs::current_path(dir_);
  expectFilesIn(localFilesFromExecutablePath("./sub/../sub/grab"), dir_ / "sub", "grab");
}

// No "grab" exists anywhere: the search hands the bare name back, and making it absolute puts it
// in the current folder.
TEST_F(LocalFilesTest, BareCommandNameNotOnThePathLooksInTheCurrentFolder) {
  fs::create_directories(dir_ / "empty");
  testing::ScopedEnv path("PATH", (dir_ / "empty").string());
  fs::current_path(dir_);
  expectFilesIn(localFilesFromExecutablePath("grab"), dir_, "grab");
}

TEST_F(LocalFilesTest, BareCommandNameIsFoundThroughThePath) {
  fs::path executable = touch(dir_ / "bin" / "grab");
  // Without the execute permission the search would pass this file over and fall back to the
  // current folder.
  fs::permissions(executable, fs::perms::owner_all);
  touch(dir_ / "cwd" / "grab");  // the current folder is not searched
  fs::current_path(dir_ / "cwd");
  // The first entry does not exist, so the search must go on past it.
  testing::ScopedEnv path("PATH", (dir_ / "none").string() + ":" + (dir_ / "bin").string());
  expectFilesIn(localFilesFromExecutablePath("grab"), dir_ / "bin", "grab");
}

TEST_F(LocalFilesTest, PathSearchTakesTheFirstExecutableFileAsTheShellDoes) {
  const fs::path plain = touch(dir_ / "plain" / "grab");  // not executable
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(dir_ / "folder" / "grab");  // a folder of that name
  for (const char* dir : {"first", "second", "cwd"}) {
    fs::permissions(touch(dir_ / dir / "grab"), fs::perms::owner_all);
  }
  // The link is found in "first" but its target lies in "second", so the answer is the target's
  // path.
  fs::create_symlink(dir_ / "second" / "grab", dir_ / "first" / "link");
  fs::current_path(dir_ / "cwd");
  struct Case {
    std::string argv0;
    std::string searchPath;
    fs::path expected;
  };
  // An empty search path still counts as one empty entry, so "" finds "./grab". In the "first:"
  // case the trailing empty entry is not reached, since "first" already matched. "missing" is
  // found nowhere and keeps its bare name, taken from the current folder.
  const std::vector<Case> cases = {
      {"grab", (dir_ / "first").string() + ":" + (dir_ / "second").string(), dir_ / "first" / "grab"},
      {"grab", (dir_ / "second").string() + ":" + (dir_ / "first").string(), dir_ / "second" / "grab"},
      {"grab", (dir_ / "folder").string() + ":" + (dir_ / "second").string(), dir_ / "second" / "grab"},
      {"grab", (dir_ / "plain").string() + ":" + (dir_ / "second").string(), dir_ / "second" / "grab"},
      {"link", (dir_ / "first").string(), dir_ / "second" / "grab"},
      {"grab", ":" + (dir_ / "first").string(), dir_ / "cwd" / "grab"},  // empty entry: "."
      {"grab", (dir_ / "first").string() + ":", dir_ / "first" / "grab"},
      {"grab", "", dir_ / "cwd" / "grab"},
      {"missing", (dir_ / "first").string(), dir_ / "cwd" / "missing"},
      {"./grab", (dir_ / "first").string(), dir_ / "cwd" / "grab"},  // a path is not searched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv0 + " in " + c.searchPath);
    EXPECT_EQ(executablePathFromArgv0(c.argv0, c.searchPath), c.expected);
  }
}

// The locations a user without write access to `dir_` gets for `argv0`: the
// computation runs in a child that, under root, first becomes "nobody".
class ReadOnlyFolderTest : public LocalFilesTest {
 protected:
  // Builds an installed program whose folder its user can read and enter but not write.
  void SetUp() override {
    LocalFilesTest::SetUp();
    // Under root the file stays root's, so "nobody" depends on the execute permission for others
    // when the name is searched through PATH.
    fs::permissions(touch(dir_ / "usr" / "bin" / "tovrin"), fs::perms::owner_all |
                                                               fs::perms::group_exec |
                                                               fs::perms::others_exec);
    fs::create_directories(dir_ / "home");
    // mkdtemp makes a folder open to its owner alone, so "nobody" must own it to pass through and
    // to create "xc" and "xs" there; "home" must be writable for ".config" and ".local".
    if (geteuid() == 0) {
      for (const fs::path& path : {dir_, dir_ / "home"}) chown(path.c_str(), kNobody, kNobody);
    }
    fs::permissions(dir_ / "usr" / "bin", fs::perms::owner_read | fs::perms::owner_exec |
                                              fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
  }
  void TearDown() override {
    // Without write permission on the folder, a user other than root could not delete the file in
    // it, and the removal of the tree would fail.
    fs::permissions(dir_ / "usr" / "bin", fs::perms::owner_all);
    LocalFilesTest::TearDown();
  }

  // Returns four lines: the name, then the configuration, log and queue files. Folders the child
  // creates remain on disk for the test to inspect.
  std::vector<std::string> locationsAsUser(const std::string& argv0, bool createFolders = true) {
    std::optional<std::string> output = testing::outputOfChild([&] {
      // Root passes write checks whatever the mode says, so it must be given up first. The group
      // goes before the user, because after setuid the process may no longer change its group.
      if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
      LocalFiles local = localFilesFromExecutablePath(argv0, createFolders);
      return local.executableName + "\n" + local.configFile.string() + "\n" +
             local.logFile.string() + "\n" + local.queueFile.string() + "\n";
    });
    EXPECT_TRUE(output);
    const std::string text = output.value_or("");
    std::vector<std::string> lines;
    // Each line ends with a newline, so "a\nb\n" gives "a" and "b" and no empty third line; empty
    // output gives no lines.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  static constexpr uid_t kNobody = 65534;
};

TEST_F(ReadOnlyFolderTest, FilesGoToTheXdgFoldersOfTheUser) {
  const fs::path home = dir_ / "home";
  struct Case {
    std::optional<std::string> configHome;
    std::optional<std::string> stateHome;
    fs::path configDir;
    fs::path stateDir;
  };
  // Unset, empty and relative values all lead to the defaults under HOME; only absolute ones are
  // used. "xs/deep" also needs a missing parent created.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, home / ".config" / "tovrin", home / ".local" / "state" / "tovrin"},
      {"", "", home / ".config" / "tovrin", home / ".local" / "state" / "tovrin"},
      {"relative", "also/relative", home / ".config" / "tovrin",
       home / ".local" / "state" / "tovrin"},
      {(dir_ / "xc").string(), (dir_ / "xs" / "deep").string(), dir_ / "xc" / "tovrin",
       dir_ / "xs" / "deep" / "tovrin"},
  };
  testing::ScopedEnv homeEnv("HOME", home.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configDir.string());
    testing::ScopedEnv configHome("XDG_CONFIG_HOME", c.configHome);
    testing::ScopedEnv stateHome("XDG_STATE_HOME", c.stateHome);
    EXPECT_EQ(locationsAsUser((dir_ / "usr" / "bin" / "tovrin").string()),
              (std::vector<std::string>{"tovrin", c.configDir / "tovrin_config.json",
                                        c.stateDir / "tovrin.log", c.stateDir / "tovrin_que.txt"}));
    // Created for the files to come, private to the user.
    for (const fs::path& dir : {c.configDir, c.stateDir}) {
      EXPECT_TRUE(fs::is_directory(dir)) << dir;
      EXPECT_EQ(testing::permissionBits(dir), 0700u) << dir;
    }
    // The first three cases share these default folders, so each must start without them to prove
    // that its own run created them.
    fs::remove_all(home / ".config");
    fs::remove_all(home / ".local");
  }
}

TEST_F(ReadOnlyFolderTest, ARunThatOnlyReadsCreatesNoFolder) {
  const fs::path home = dir_ / "home";
  testing::ScopedEnv homeEnv("HOME", home.string());
  testing::ScopedEnv configHome("XDG_CONFIG_HOME", std::nullopt);
  testing::ScopedEnv stateHome("XDG_STATE_HOME", std::nullopt);
  const std::string argv0 = (dir_ / "usr" / "bin" / "tovrin").string();
  // The flag may change only what is created, not the answer.
  EXPECT_EQ(locationsAsUser(argv0, /*createFolders=*/false), locationsAsUser(argv0));
  // The comparison's other call created the folders; they must go before the call below can show
  // that it makes none.
  fs::remove_all(home / ".config");
  fs::remove_all(home / ".local");
  locationsAsUser(argv0, /*createFolders=*/false);
  EXPECT_FALSE(fs::exists(home / ".config"));
  EXPECT_FALSE(fs::exists(home / ".local"));
}

TEST_F(ReadOnlyFolderTest, EveryWayOfStartingGivesTheSameFiles) {
  testing::ScopedEnv homeEnv("HOME", (dir_ / "home").string());
  testing::ScopedEnv configHome("XDG_CONFIG_HOME", std::nullopt);
  testing::ScopedEnv stateHome("XDG_STATE_HOME", std::nullopt);
  testing::ScopedEnv path("PATH", (dir_ / "usr" / "bin").string());
  // From here "../usr/bin/tovrin" leads to the installed file, while the bare name has to come
  // through PATH.
  fs::current_path(dir_ / "home");
  const std::vector<std::string> expected = locationsAsUser((dir_ / "usr" / "bin" / "tovrin").string());
  // Two failed children would both give empty lists and compare equal, so the reference is checked
  // first.
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(locationsAsUser("tovrin"), expected);
  EXPECT_EQ(locationsAsUser("../usr/bin/tovrin"), expected);
}

}  // namespace
}  // namespace tovrin
