/*
 * Checks the folder look-ups against a temporary home and configuration folder set through the
 * environment. Desktop look-ups run in child processes, because GLib holds on to what it first
 * read, while the look-ups that only read variables are called directly. A test that needs other
 * values adds its own ScopedEnv over the fixture's.
 */
#include "platform/desktop_dir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

#include "platform/test_support.h"

#include <string>

namespace tovrin {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::writeWholeFile;

class DesktopDirTest : public ::testing::Test {
 protected:
  // The answer of a fresh process: GLib reads $HOME and $XDG_CONFIG_HOME
  // only once per process, so each look-up runs in a forked child.
  static std::optional<std::filesystem::path> desktopInAFreshProcess() {
    // The child can hand back only text, so "=" marks a path and "-" marks none. An empty path
    // would thus still differ from no path.
    std::optional<std::string> text = testing::outputOfChild([] {
      std::optional<std::filesystem::path> desktop = userDesktopDirectory();
      return desktop ? "=" + desktop->string() : std::string("-");
    });
    // A child that gave no output also ends as nullopt, so the failure is recorded here to keep it
    // apart from a real "none".
    EXPECT_TRUE(text);
    if (!text || !text->starts_with('=')) return std::nullopt;
    return std::filesystem::path(text->substr(1));
  }

  // Has to be declared first: the two variables below take their values from it while the fixture
  // is constructed.
  TempDir dir_;
  ScopedEnv home_{"HOME", (dir_ / "home").string()};
  ScopedEnv configHome_{"XDG_CONFIG_HOME", (dir_ / "xdg").string()};
};

// Each text is written before the child is forked, so the child's first look-up already finds it.
// The table fixes GLib's own reading: the last usable line wins, a relative value is passed over
// without cancelling an earlier good one, and unquoted or commented lines do not count.
TEST_F(DesktopDirTest, ReadsTheDesktopLineOfUserDirs) {
  const std::filesystem::path home = dir_ / "home";
  struct UserDirs {
    std::string text;
    std::filesystem::path desktop;
  };
  // Without a usable line the desktop is ~/Desktop.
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
      // GLib keeps a backslash as it is and reads "$HOMEWORK" as $HOME + "WORK".
      {"XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n", home / "a\\\"b"},
      {"XDG_DESKTOP_DIR=\"$HOME/first\"\nXDG_DESKTOP_DIR=\"$HOME/second\"\n", home / "second"},
      {"XDG_DESKTOP_DIR=\"$HOME/kept\"\nXDG_DESKTOP_DIR=\"relative\"\n", home / "kept"},
      {"XDG_DESKTOP_DIR=\"relative/Desktop\"\n", home / "Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOMEWORK/Desktop\"\n", home / "WORK" / "Desktop"},
      {"XDG_DESKTOP_DIR=$HOME/Desktop\n", home / "Desktop"},
      {"# XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", home / "Desktop"},
      {"XDG_DESKTOP_DIRS=\"$HOME/Desktop\"\n", home / "Desktop"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Desktop"},
      {"", home / "Desktop"},
  };
  std::filesystem::create_directories(dir_ / "xdg");
  for (const UserDirs& f : files) {
    SCOPED_TRACE(f.text);
    writeWholeFile(dir_ / "xdg" / "user-dirs.dirs", f.text);
    // Path comparison tells "/srv/desks/kim/" from "/srv/desks/kim", so the cases ending in a
    // slash also show that it is dropped.
    EXPECT_EQ(desktopInAFreshProcess(), f.desktop);
  }
}

// Nothing creates the xdg folder in this test, so GLib has no file to read and uses its default
// under HOME.
TEST_F(DesktopDirTest, DesktopInHomeWithoutTheFile) {
  EXPECT_EQ(desktopInAFreshProcess(), dir_ / "home" / "Desktop");
}

TEST_F(DesktopDirTest, AnEditOfTheFileShowsInTheSameProcess) {
  std::filesystem::create_directories(dir_ / "xdg");
  // Both look-ups have to share one process, or the second would read afresh anyway. The child
  // returns 1 when the first answer is wrong, 2 when the second is, and 0 when both are right, so
  // a failure shows which edit was missed.
  pid_t pid = testing::forkChild([&] {
    writeWholeFile(dir_ / "xdg" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/one\"\n");
    if (userDesktopDirectory() != dir_ / "home" / "one") return 1;
    writeWholeFile(dir_ / "xdg" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/two\"\n");
    return userDesktopDirectory() == dir_ / "home" / "two" ? 0 : 2;
  });
  EXPECT_EQ(testing::waitForChild(pid), 0);
}

// Set but empty has to act like unset: the file is placed in home/.config and is found there.
TEST_F(DesktopDirTest, AnEmptyConfigHomeMeansDotConfigInHome) {
  ScopedEnv emptyConfigHome("XDG_CONFIG_HOME", "");
  std::filesystem::create_directories(dir_ / "home" / ".config");
  writeWholeFile(dir_ / "home" / ".config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/D\"\n");
  EXPECT_EQ(desktopInAFreshProcess(), dir_ / "home" / "D");
}

TEST_F(DesktopDirTest, HomeComesFromTheEnvironmentElseTheUserDatabase) {
  EXPECT_EQ(userHomeDirectory(), dir_ / "home");
  // With HOME unset the answer has to equal the user database entry, read here independently for
  // the same user id.
  ScopedEnv noHome("HOME", std::nullopt);
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(userHomeDirectory(), entry->pw_dir);
}

// Relative values are ignored, as the XDG base directory rules say.
TEST_F(DesktopDirTest, TheConfigHomeIsAnAbsoluteXdgConfigHomeElseDotConfig) {
  const std::filesystem::path dotConfig = dir_ / "home" / ".config";
  const std::vector<std::pair<std::optional<std::string>, std::filesystem::path>> cases = {
      {(dir_ / "xdg").string(), dir_ / "xdg"},
      {"relative/xdg", dotConfig},
      {"", dotConfig},
      {std::nullopt, dotConfig},
  };
  for (const auto& [value, expected] : cases) {
    // Names the case in a failure message; nullopt has no text of its own.
    SCOPED_TRACE(value.value_or("(unset)"));
    ScopedEnv configHome("XDG_CONFIG_HOME", value);
    EXPECT_EQ(userConfigHome(), expected);
  }
}

// "X-Cinnamon:KDE" has to count although KDE is not the first name; empty and unset both mean no.
TEST_F(DesktopDirTest, AKdeSessionIsNamedInXdgCurrentDesktop) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"KDE", true}, {"X-Cinnamon:KDE", true}, {"ubuntu:GNOME", false}, {"", false},
      {std::nullopt, false},
  };
  for (const auto& [value, kde] : cases) {
    SCOPED_TRACE(value.value_or("(unset)"));
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", value);
    EXPECT_EQ(sessionIsKde(), kde);
  }
}

}  // namespace
}  // namespace tovrin
