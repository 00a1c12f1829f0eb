/*
 * Runs the clipboard reader against shell scripts and checks both the text it returns and the
 * record of tool runs. The fixture unsets the display variables and makes a private folder all of
 * PATH, so a test picks its session with setenv and its installed tools with tool() or xclip(). A
 * script appends its arguments to one shared record before it acts, and calls() reads that back,
 * which tells a tool that was not asked from one whose answer was dropped. Loops over cases share
 * one folder, so they remove tools left by the previous case, and the record where runs are
 * counted.
 */
#include "platform/clipboard.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// Runs readClipboardText() against stand-in clipboard tools: small shell
// scripts in a folder that is all of PATH.
class ClipboardTest : public ::testing::Test {
 protected:
  // Saves the variables before touching them, with nullopt for an unset one, so that TearDown can
  // tell unset from empty.
  void SetUp() override {
    for (const char* name : {"PATH", "DISPLAY", "WAYLAND_DISPLAY"}) {
      const char* value = getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/clipboard_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "bin");
    // Clipboard tools installed on the machine are now out of reach, and so are external commands
    // in the scripts unless they are named by full path, as /bin/sleep is below.
    setenv("PATH", (dir_ / "bin").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    fs::remove_all(dir_);
  }

  // A tool that records its arguments, then runs `body` (sh, builtins only).
  void tool(const std::string& name, const std::string& body) {
    // The arguments are recorded ahead of the body, so a run that fails, hangs or is killed still
    // counts.
    fs::path path = dir_ / "bin" / name;
    std::ofstream(path) << "#!/bin/sh\necho \"$*\" >> '" << (dir_ / "calls").string() << "'\n"
                        << body << "\n";
    // The stream above is a temporary, closed at the end of its statement, so the script is
    // complete before it can be run. It is created without execute permission, which this adds.
    chmod(path.c_str(), 0755);
  }
  // An xclip that lists `targets` and serves `text` (printf format).
  void xclip(const std::string& targets, const std::string& text, int status = 0) {
    // Both strings sit inside single quotes as printf formats, so neither may hold a single quote,
    // and "\\n" in a test becomes a line break only when the script prints it. `status` is the
    // exit code of both requests.
    tool("xclip", "case \"$*\" in *TARGETS*) printf '" + targets + "';; *UTF8_STRING*) printf '" +
                      text + "';; esac\nexit " + std::to_string(status));
  }
  // One line per tool run, in order. With no run there is no file, nothing is inserted and the
  // result is empty.
  std::string calls() {
    std::stringstream text;
    text << std::ifstream(dir_ / "calls").rdbuf();
    return text.str();
  }

  fs::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ClipboardTest, NoDisplayMeansNoText) {
  tool("wl-paste", "printf text");
  xclip("UTF8_STRING\\n", "text");
  EXPECT_EQ(readClipboardText(), std::nullopt);
  // Both tools were installed and would have answered, so an empty record shows that neither was
  // started.
  EXPECT_EQ(calls(), "");
  fs::remove(dir_ / "bin" / "wl-paste");
  fs::remove(dir_ / "bin" / "xclip");
  EXPECT_EQ(readClipboardText(), std::nullopt);  // no display: no tool is missed
}

TEST_F(ClipboardTest, WaylandReadsThroughWlPaste) {
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  setenv("DISPLAY", ":0", 1);
  tool("wl-paste", "printf 'https://host/a.jpg\\n\\343\\201\\202'");
  xclip("UTF8_STRING\\n", "from X");
  // The octal bytes 343 201 202 are E3 81 82, the UTF-8 form of U+3042; the line break inside the
  // text is kept.
  EXPECT_EQ(readClipboardText(), "https://host/a.jpg\n\u3042");
  EXPECT_EQ(calls(), "--no-newline --type text\n");
}

// Two runs make one X11 read: the first lists the formats on offer, the second fetches the text.
// The carriage return has to come through unchanged.
TEST_F(ClipboardTest, X11AsksForTargetsThenUtf8Text) {
  setenv("DISPLAY", ":0", 1);
  xclip("TARGETS\\nSTRING\\nUTF8_STRING\\n", "line one\\r\\nline two");
  EXPECT_EQ(readClipboardText(), "line one\r\nline two");
  EXPECT_EQ(calls(),
            "-selection clipboard -o -t TARGETS\n-selection clipboard -o -t UTF8_STRING\n");
}

// An empty string and nullopt are different answers: here xclip offers text, and the text has no
// characters.
TEST_F(ClipboardTest, EmptyTextIsText) {
  setenv("DISPLAY", ":0", 1);
  xclip("UTF8_STRING\\n", "");
  EXPECT_EQ(readClipboardText(), "");
}

// The number of runs separates a failure that is tried again from an answer that is final. With
// xclip, a failed first TARGETS request costs one run, and the repeat needs two more, hence 3;
// wl-paste needs one run per try, hence 2. The case failing on the text expects 4: TARGETS, the
// failed text request, then TARGETS and text again, so the repeat starts the whole read over.
TEST_F(ClipboardTest, AToolThatFailsInPassingIsAskedOnceMore) {
  struct Case {
    const char* name;
    const char* waylandDisplay;  // null: X11
    std::string toolName;
    std::string body;  // runs with $n: 1 on the first call, 2 on the next...
    std::optional<std::string> text;
    int calls;
  };
  // Fails with `message` on the first call only, then serves "https://h/a.jpg".
  auto failsOnce = [](const std::string& message) {
    // The block exits on run 1 only. Later runs list UTF8_STRING when asked for TARGETS and print
    // the address for other arguments, so the same body serves as xclip and as wl-paste.
    return "[ \"$n\" = 1 ] && { echo \"" + message +
           "\" >&2; exit 1; }\ncase \"$*\" in *TARGETS*) printf 'UTF8_STRING\\n';; *) printf "
           "'https://h/a.jpg';; esac";
  };
  const std::vector<Case> cases = {
      {"xclip cannot open the display once", nullptr, "xclip",
       failsOnce("Error: Can't open display: :0"), "https://h/a.jpg", 3},
      {"wl-paste cannot connect once", "wayland-0", "wl-paste",
       failsOnce("Failed to connect to a Wayland server"), "https://h/a.jpg", 2},
      {"a failure without words", nullptr, "xclip", failsOnce(""), "https://h/a.jpg", 3},
      {"xclip keeps failing", nullptr, "xclip", "echo \"Error: Can't open display\" >&2; exit 1",
       std::nullopt, 2},
      {"xclip fails on the text once", nullptr, "xclip",
       "case \"$*\" in *TARGETS*) printf 'UTF8_STRING\\n';; *) [ \"$n\" = 2 ] && exit 1; "
       "printf text;; esac",
       "text", 4},
      // An empty clipboard is an answer, not a failure.
      {"xclip: no owner", nullptr, "xclip",
       "echo 'Error: target TARGETS not available' >&2; exit 1", std::nullopt, 1},
      {"wl-paste: no selection", "wayland-0", "wl-paste", "echo 'No selection' >&2; exit 1",
       std::nullopt, 1},
      {"wl-paste: nothing copied", "wayland-0", "wl-paste", "echo 'Nothing is copied' >&2; exit 1",
       std::nullopt, 1},
      {"wl-paste: no text", "wayland-0", "wl-paste",
       "echo 'No suitable type of content copied' >&2; exit 1", std::nullopt, 1},
      {"a hung tool has had its time", "wayland-0", "wl-paste", "exec /bin/sleep 60", std::nullopt,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a tool from the previous case could answer, and old lines in the record would
    // make $n start above 1.
    fs::remove(dir_ / "bin" / "wl-paste");
    fs::remove(dir_ / "bin" / "xclip");
    fs::remove(dir_ / "calls");
    // DISPLAY stays set once an X11 case has run. The Wayland cases still get no second opinion,
    // because xclip is not installed for them.
    if (c.waylandDisplay) {
      setenv("WAYLAND_DISPLAY", c.waylandDisplay, 1);
    } else {
      unsetenv("WAYLAND_DISPLAY");
      setenv("DISPLAY", ":0", 1);
    }
    // The tool's own line is already in the record when this loop reads it, so n is 1 during the
    // first run. `read` and the arithmetic are shell builtins, which the restricted PATH requires.
    const std::string countCalls =
        "n=0\nwhile read -r line; do n=$((n+1)); done < '" + (dir_ / "calls").string() + "'\n";
    tool(c.toolName, countCalls + c.body);
    EXPECT_EQ(readClipboardText(), c.text);
    const std::string made = calls();
    EXPECT_EQ(std::count(made.begin(), made.end(), '\n'), c.calls) << made;
  }
}

// Covers output that must not be passed on: a partial text followed by a failing exit, the byte
// FF, which UTF-8 never uses, and C0 80, an overlong form of NUL. UTF8_STRING_X shows that a
// target has to match as a whole name, since the script would serve text if asked.
TEST_F(ClipboardTest, NothingWhenTheToolCannotGiveText) {
  struct Case {
    const char* name;
    const char* waylandDisplay;  // null: X11
    std::string toolName;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"wl-paste fails", "wayland-0", "wl-paste", "printf partial; exit 1"},
      {"wl-paste killed", "wayland-0", "wl-paste", "kill -9 $$"},
      {"wl-paste gives invalid UTF-8", "wayland-0", "wl-paste", "printf 'a\\377b'"},
      {"an image only", nullptr, "xclip",
       "case \"$*\" in *TARGETS*) printf 'TARGETS\\nimage/png\\n';; *) printf text;; esac"},
      {"target name only as a prefix", nullptr, "xclip",
       "case \"$*\" in *TARGETS*) printf 'UTF8_STRING_X\\n';; *) printf text;; esac"},
      {"xclip fails reading targets", nullptr, "xclip", "exit 1"},
      {"xclip fails reading text", nullptr, "xclip",
       "case \"$*\" in *TARGETS*) printf 'UTF8_STRING\\n';; *) exit 1;; esac"},
      {"xclip gives invalid UTF-8", nullptr, "xclip",
       "case \"$*\" in *TARGETS*) printf 'UTF8_STRING\\n';; *) printf '\\300\\200';; esac"},
  };
  for (const Case& c : cases) {
    fs::remove(dir_ / "bin" / "wl-paste");
    fs::remove(dir_ / "bin" / "xclip");
    if (c.waylandDisplay) {
      setenv("WAYLAND_DISPLAY", c.waylandDisplay, 1);
    } else {
      unsetenv("WAYLAND_DISPLAY");
      setenv("DISPLAY", ":0", 1);
    }
    if (!c.toolName.empty()) tool(c.toolName, c.body);
    EXPECT_EQ(readClipboardText(), std::nullopt) << c.name;
  }
}

// XWayland keeps the X11 clipboard in step, so xclip answers for a wl-paste
// that is missing or gets no answer from a compositor.
TEST_F(ClipboardTest, WaylandFallsBackToXclipWhenWlPasteGivesNoAnswer) {
  struct Case {
    const char* name;
    std::string wlPaste;  // body; empty: not installed
    int calls;
  };
  // xclip accounts for two runs, TARGETS and text. A wl-paste that was started adds one, not two,
  // so xclip is asked before any second try of wl-paste.
  const std::vector<Case> cases = {
      {"no wl-paste", "", 2},
      {"no compositor", "echo 'Failed to connect to a Wayland server' >&2; exit 1", 3},
      {"wl-paste killed", "kill -9 $$", 3},
  };
  setenv("WAYLAND_DISPLAY", "wayland-stale", 1);
  setenv("DISPLAY", ":0", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "bin" / "wl-paste");
    fs::remove(dir_ / "calls");
    // An empty body stands for a tool that is not installed, so no script is written.
    if (!c.wlPaste.empty()) tool("wl-paste", c.wlPaste);
    xclip("UTF8_STRING\\n", "https://host/a.jpg");
    EXPECT_EQ(readClipboardText(), "https://host/a.jpg");
    const std::string made = calls();
    EXPECT_EQ(std::count(made.begin(), made.end(), '\n'), c.calls) << made;
    // The last run being the text request shows that nothing was asked after xclip had answered.
    EXPECT_TRUE(made.ends_with("-selection clipboard -o -t UTF8_STRING\n")) << made;
  }
}

// xclip holds a text here, so nullopt together with the single wl-paste run proves that the empty
// answer ended the read.
TEST_F(ClipboardTest, AnEmptyWaylandClipboardIsAnAnswer) {
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  setenv("DISPLAY", ":0", 1);
  tool("wl-paste", "echo 'Nothing is copied' >&2; exit 1");
  xclip("UTF8_STRING\\n", "https://host/a.jpg");
  EXPECT_EQ(readClipboardText(), std::nullopt);
  EXPECT_EQ(calls(), "--no-newline --type text\n");
}

// No case installs wl-paste. An installed xclip does not help without DISPLAY, as the third case
// shows.
TEST_F(ClipboardTest, NoToolForTheDisplayIsAnError) {
  struct Case {
    const char* name;
    const char* waylandDisplay;
    const char* display;
    bool xclipInstalled;
  };
  const std::vector<Case> cases = {
      {"Wayland and X11, no tool", "wayland-0", ":0", false},
      {"Wayland only, no tool", "wayland-0", nullptr, false},
      {"Wayland only, xclip but no X display", "wayland-0", nullptr, true},
      {"X11, no xclip", nullptr, ":0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "bin" / "xclip");
    c.waylandDisplay ? setenv("WAYLAND_DISPLAY", c.waylandDisplay, 1) : unsetenv("WAYLAND_DISPLAY");
    c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
    if (c.xclipInstalled) xclip("UTF8_STRING\\n", "text");
    try {
      readClipboardText();
      // Reached only when the call returned normally, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const ClipboardError& e) {
      EXPECT_EQ(e.kind, ClipboardError::Case::noClipboardTool);
      // The message has to name the package that carries wl-paste, so the user knows what to
      // install.
      EXPECT_NE(e.description().find("wl-clipboard"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tovrin
