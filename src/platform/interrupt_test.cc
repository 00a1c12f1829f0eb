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

// What a child process that asked for a stop with `ask` saw: 0 when a wait
// on the stop token was woken by it and the signal is the one expected;
// the handlers are the child's alone.
int stopSeenInChild(const std::function<void()>& ask, int expectedSignal) {
  const pid_t pid = fork();
  if (pid == 0) {
    installInterruptHandlers();
    const std::stop_token token = stopToken();
    if (token.stop_requested() || interruptRequested()) _exit(2);
    ask();
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // Bounded only so that a fault fails rather than hangs the tests.
    const bool stopped =
        woken.wait_for(lock, token, std::chrono::seconds(30), [] { return false; }) ||
        token.stop_requested();
    if (!stopped) _exit(3);
    _exit(interruptRequested() && interruptSignal() == expectedSignal ? 0 : 4);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(StopTokenTest, EachSignalAndTheDesktopStopWakeAWaitOnIt) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    EXPECT_EQ(stopSeenInChild([signal] { std::raise(signal); }, signal), 0) << signal;
  }
  EXPECT_EQ(stopSeenInChild(stopRequest, SIGTERM), 0);
}

}  // namespace
}  // namespace tovrin
