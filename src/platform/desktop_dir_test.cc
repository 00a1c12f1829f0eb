#include "platform/desktop_dir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "platform/test_support.h"

namespace tovrin {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::writeWholeFile;

class DesktopDirTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedEnv home_{"HOME", (dir_ / "home").string()};
  ScopedEnv configHome_{"XDG_CONFIG_HOME", (dir_ / "xdg").string()};
};

TEST_F(DesktopDirTest, ReadsTheDesktopLineOfUserDirs) {
  const std::filesystem::path home = dir_ / "home";
  struct UserDirs {
    std::string text;
    std::optional<std::filesystem::path> desktop;
  };
  const std::vector<UserDirs> files = {
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", home / "Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/デスクトップ\"", home / "デスクトップ"},
      {"# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
       "XDG_DESKTOP_DIR=\"$HOME/My Desk\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
       home / "My Desk"},
      {"XDG_DESKTOP_DIR=\"/srv/desks/kim/\"\n", "/srv/desks/kim"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", home},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", home},
      {"  XDG_DESKTOP_DIR = \"$HOME/Spaced\"\n", home / "Spaced"},
      {"XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n", home / "a\"b"},
      {"XDG_DESKTOP_DIR=\"$HOME/first\"\nXDG_DESKTOP_DIR=\"$HOME/second\"\n", home / "second"},
      {"XDG_DESKTOP_DIR=\"$HOME/kept\"\nXDG_DESKTOP_DIR=\"relative\"\n", home / "kept"},
      {"XDG_DESKTOP_DIR=\"relative/Desktop\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOMEWORK/Desktop\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=$HOME/Desktop\n", std::nullopt},
      {"# XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
      {"XDG_DESKTOP_DIRS=\"$HOME/Desktop\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
      {"", std::nullopt},
  };
  std::filesystem::create_directories(dir_ / "xdg");
  for (const UserDirs& f : files) {
    SCOPED_TRACE(f.text);
    writeWholeFile(dir_ / "xdg" / "user-dirs.dirs", f.text);
    EXPECT_EQ(userDesktopDirectory(), f.desktop);
  }
}

TEST_F(DesktopDirTest, NothingWithoutTheFile) { EXPECT_EQ(userDesktopDirectory(), std::nullopt); }

TEST_F(DesktopDirTest, AnEmptyConfigHomeMeansDotConfigInHome) {
  ScopedEnv emptyConfigHome("XDG_CONFIG_HOME", "");
  std::filesystem::create_directories(dir_ / "home" / ".config");
  writeWholeFile(dir_ / "home" / ".config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/D\"\n");
  EXPECT_EQ(userDesktopDirectory(), dir_ / "home" / "D");
}

TEST_F(DesktopDirTest, HomeComesFromTheEnvironmentElseTheUserDatabase) {
  EXPECT_EQ(userHomeDirectory(), dir_ / "home");
  ScopedEnv noHome("HOME", std::nullopt);
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(userHomeDirectory(), entry->pw_dir);
}

}  // namespace
}  // namespace tovrin
