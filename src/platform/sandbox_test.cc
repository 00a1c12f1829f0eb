#include "platform/sandbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tovrin {
namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{2} << 30;

// Descriptors the child holds when it enters the sandbox: its channel, and
// others it was not given for the sandboxed part of its life.
struct Held {
  int channel;
  int otherPipe;    // the write end of a pipe
  int otherSocket;  // an unconnected TCP socket
  // The test process, named before the lock-down: getppid() is refused
  // inside the sandbox (it gives -1), and a row aimed at -1 proves nothing.
  pid_t parent;
};

// How one call fared in a child that entered the sandbox first: 10 done,
// 20 refused, or the signal that killed the child (negative).
int inSandbox(const std::function<bool(const Held&)>& call,
              const std::function<void()>& startThreads = {}) {
  int channel[2];
  int other[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, channel) != 0 || pipe(other) != 0) return -1000;
  const int tcp = socket(AF_INET, SOCK_STREAM, 0);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    const Held held{channel[1], other[1], tcp, parent};
    try {
      const SandboxState state = enterSandbox(held.channel, kAddressSpace, startThreads);
      if (!state.seccomp) _exit(30);
    } catch (...) {
      _exit(31);
    }
    _exit(call(held) ? 10 : 20);
  }
  close(channel[1]);
  close(other[1]);
  close(tcp);
  int status = 0;
  waitpid(pid, &status, 0);
  close(channel[0]);
  close(other[0]);
  return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

struct Case {
  const char* name;
  bool allowed;
  std::function<bool(const Held&)> call;  // true: the call did what it asks
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"openat of a readable file", false,
       [](const Held&) { return openat(AT_FDCWD, "/proc/self/status", O_RDONLY) >= 0; }},
      {"open of /dev/null", false, [](const Held&) { return open("/dev/null", O_RDONLY) >= 0; }},
      {"socket", false, [](const Held&) { return socket(AF_UNIX, SOCK_STREAM, 0) >= 0; }},
      {"connect of a socket held from before", false,
       [](const Held& h) {
         sockaddr_in to{};
         to.sin_family = AF_INET;
         to.sin_port = htons(9);
         to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         return connect(h.otherSocket, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 ||
                errno == ECONNREFUSED;  // refused by the peer: the call got through
       }},
      {"execve", false,
       [](const Held&) {
         char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
         execve("/bin/true", argv, nullptr);
         return false;
       }},
      {"fork", false,
       [](const Held&) {
         const pid_t child = fork();
         if (child == 0) _exit(0);
         return child > 0;
       }},
      {"kill of the parent", false, [](const Held& h) { return kill(h.parent, 0) == 0; }},
      {"ptrace", false,
       [](const Held& h) { return ptrace(PTRACE_ATTACH, h.parent, nullptr, nullptr) == 0; }},
      {"write to a pipe it was not given", false,
       [](const Held& h) { return write(h.otherPipe, "x", 1) == 1; }},
      {"write to standard error", false, [](const Held&) { return write(2, "x", 1) == 1; }},
      {"write to its channel", true, [](const Held& h) { return write(h.channel, "x", 1) == 1; }},
      {"a thread started after entering", false,
       [](const Held&) {
         try {
           bool ran = false;
           std::thread([&] { ran = true; }).join();
           return ran;
         } catch (const std::system_error&) {
           return false;
         }
       }},
      {"executable memory", false,
       [](const Held&) {
         return mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED;
       }},
      {"memory made executable", false,
       [](const Held&) {
         void* page =
             mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         return page != MAP_FAILED && mprotect(page, 4096, PROT_READ | PROT_EXEC) == 0;
       }},
  };
  return all;
}

TEST(SandboxTest, AllowsOnlyWhatConversionNeeds) {
  for (const Case& c : cases()) {
    if (c.name == std::string("memory beyond the limit") && !addressSpaceLimitApplies()) continue;
    const int outcome = inSandbox(c.call);
    if (outcome == 30) GTEST_SKIP() << "the kernel has no seccomp filters";
    if (c.allowed) {
      EXPECT_EQ(outcome, 10) << c.name;
    } else {
      EXPECT_TRUE(outcome == 20 || outcome < 0) << c.name << ": " << outcome;
    }
  }
}

// Threads started ahead work on after the lock-down, under the same filter.
TEST(SandboxTest, ThreadsStartedAheadAreLockedDownToo) {
  struct Ahead {
    std::atomic<int> asked = 0;  // 1: open a file; 2: done, opened; 3: done, refused
    std::thread thread;
  };
  static Ahead* ahead = nullptr;
  const int outcome = inSandbox(
      [](const Held&) {
        ahead->asked = 1;
        while (ahead->asked == 1) std::this_thread::yield();
        return ahead->asked == 2;
      },
      [] {
        ahead = new Ahead;
        ahead->thread = std::thread([] {
          while (ahead->asked != 1) std::this_thread::yield();
          ahead->asked = open("/proc/self/status", O_RDONLY) >= 0 ? 2 : 3;
        });
      });
  if (outcome == 30) GTEST_SKIP() << "the kernel has no seccomp filters";
  EXPECT_EQ(outcome, 20);
}

TEST(SandboxTest, AnAbortStillEndsTheProcessWithSigabrt) {
  const int outcome = inSandbox([](const Held&) {
    abort();
    return true;
  });
  if (outcome == 30) GTEST_SKIP() << "the kernel has no seccomp filters";
  EXPECT_EQ(outcome, -SIGABRT);
}

}  // namespace
}  // namespace tovrin
