/*
 * Runs real programs through runChildProcess and checks the result it fills in: output, exit code,
 * start failure and time-out. The cases lean on sh, printf, head, tr and sleep being found through
 * PATH. Short time-outs belong to children meant to hang, long ones only bound a run that should
 * end by itself.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

namespace tovrin {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RunChildProcess, CollectsStandardOutputErrorAndExitCode) {
  struct Case {
    std::vector<std::string> argv;
    int exitCode;
    std::string output;
    std::string errorOutput;
  };
  // No shell sits between, so printf gets quotes, $HOME and backticks as written. A million bytes
  // overfill a pipe, so those cases end in time only if both streams are drained while the child
  // runs, even past the 4096 bytes kept.
  const std::vector<Case> cases = {
      {{"printf", "%s", "a \"quoted\" $HOME; `x`"}, 0, "a \"quoted\" $HOME; `x`", ""},
      {{"sh", "-c", "printf 'one\\ntwo'; exit 3"}, 3, "one\ntwo", ""},
      {{"sh", "-c", "echo to-stderr >&2"}, 0, "", "to-stderr\n"},
      {{"sh", "-c", "echo out; echo Error: failed >&2; exit 1"}, 1, "out\n", "Error: failed\n"},
      {{"sh", "-c", "head -c 1000000 /dev/zero"}, 0, std::string(1000000, '\0'), ""},
      // Only the start of a flood on standard error is kept.
      {{"sh", "-c", "head -c 1000000 /dev/zero | tr '\\0' e >&2; echo done"},
       0,
       "done\n",
       std::string(4096, 'e')},
      {{"sh", "-c", "read line; echo \"got:$line\""}, 0, "got:\n", ""},  // stdin is empty
  };
  for (const Case& c : cases) {
    ChildProcessResult result = runChildProcess(c.argv, seconds(20));
    EXPECT_TRUE(result.started) << c.argv.back();
    EXPECT_FALSE(result.timedOut) << c.argv.back();
    EXPECT_EQ(result.exitCode, c.exitCode) << c.argv.back();
    EXPECT_EQ(result.output, c.output) << c.argv.back();
    EXPECT_EQ(result.errorOutput, c.errorOutput) << c.argv.back();
  }
}

TEST(RunChildProcess, MissingProgramIsNotStarted) {
  for (const char* program : {"tovrin-no-such-program", "/nonexistent/dir/tool", ""}) {
    ChildProcessResult result = runChildProcess({program}, seconds(5));
    EXPECT_FALSE(result.started) << program;
    EXPECT_FALSE(result.succeeded()) << program;
  }
  // An empty argv returns before a pipe is made or argv[0] is read.
  EXPECT_FALSE(runChildProcess({}, seconds(5)).started);
}

TEST(RunChildProcess, HungChildIsKilledAtTheTimeOut) {
  ChildProcessResult result =
      runChildProcess({"sh", "-c", "printf early; exec sleep 60"}, milliseconds(300));
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.timedOut);
  EXPECT_FALSE(result.exitCode.has_value());
  EXPECT_EQ(result.output, "early");
}

TEST(RunChildProcess, ChildThatClosedItsOutputButHangsIsKilled) {
  // With only stdout closed, collectOutput polls stderr until the deadline; with both closed it
  // returns early and awaitExit has to notice the time-out.
  for (const char* closing : {"exec >&-; sleep 60", "exec >&- 2>&-; sleep 60"}) {
    ChildProcessResult result = runChildProcess({"sh", "-c", closing}, milliseconds(300));
    EXPECT_TRUE(result.timedOut) << closing;
  }
}

TEST(RunChildProcess, GrandchildHoldingThePipeDoesNotHoldTheCaller) {
  // The child exits at once, leaving a process that keeps stdout open for
  // longer than the time-out.
  ChildProcessResult result =
      runChildProcess({"sh", "-c", "sleep 60 & echo $!; exit 0"}, seconds(10));
  // Waiting for the pipe to close would use up the 10 seconds and set timedOut; the child's exit,
  // seen through the pidfd, ends the reading first.
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  pid_t grandchild = static_cast<pid_t>(std::stol(result.output));
  // kill() with 0 or a negative number would signal a whole process group, perhaps the test's own.
  if (grandchild > 0) ::kill(grandchild, SIGKILL);
}

TEST(RunChildProcess, WithoutTimeOutWaitsForTheChild) {
  // Without a deadline awaitExit returns at once, and the blocking waitpid in reap does the
  // waiting.
  ChildProcessResult result = runChildProcess({"sh", "-c", "sleep 0.2; echo late"}, std::nullopt);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "late\n");
}

}  // namespace
}  // namespace tovrin
