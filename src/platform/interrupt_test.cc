#include "platform/interrupt.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>

namespace tovrin {
namespace {

// What a child process that asked its stop source for a stop with `ask`
// saw: 0 when a wait on the stop token was woken by it and the signal and
// the button are the ones expected; the handlers are the child's alone.
int stopSeenInChild(const std::function<void(StopSource&)>& ask, int expectedSignal,
                    bool fromDesktop) {
  const pid_t pid = fork();
  if (pid == 0) {
    static StopSource source;
    installInterruptHandlers(source);
    const RunStop stop = source.stop();
    const std::stop_token token = stop.token();
    if (token.stop_requested() || stop.requested()) _exit(2);
    ask(source);
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // Bounded only so that a fault fails rather than hangs the tests.
    const bool stopped =
        woken.wait_for(lock, token, std::chrono::seconds(30), [] { return false; }) ||
        token.stop_requested();
    if (!stopped) _exit(3);
    const bool seen = stop.requested() && source.signal() == expectedSignal &&
                      stop.fromDesktop() == fromDesktop;
    _exit(seen ? 0 : 4);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(StopTokenTest, EachSignalAndTheDesktopStopWakeAWaitOnIt) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    EXPECT_EQ(stopSeenInChild([signal](StopSource&) { std::raise(signal); }, signal, false), 0)
        << signal;
  }
  EXPECT_EQ(stopSeenInChild([](StopSource& s) { s.requestFromDesktop(); }, SIGTERM, true), 0);
}

// A stop source of the test's own: no signal handler is involved, and the
// process's other runs see nothing of it.
TEST(StopTokenTest, AStopSourceOfItsOwnAsksOnlyItsOwnJobs) {
  StopSource asked;
  StopSource other;
  const RunStop stop = asked.stop();
  EXPECT_FALSE(stop.requested());
  EXPECT_EQ(asked.signal(), 0);
  asked.requestFromDesktop();
  EXPECT_TRUE(stop.requested());
  EXPECT_TRUE(stop.token().stop_requested());
  EXPECT_TRUE(stop.fromDesktop());
  EXPECT_EQ(asked.signal(), SIGTERM);
  EXPECT_FALSE(other.stop().requested());
  std::stop_source plain;
  const RunStop fromToken(plain.get_token());
  plain.request_stop();
  EXPECT_TRUE(fromToken.requested());
  EXPECT_FALSE(fromToken.fromDesktop());
}

}  // namespace
}  // namespace tovrin
