#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tovrin {
namespace {

using Clock = std::chrono::steady_clock;

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The time left until `deadline` in poll() milliseconds: -1 waits forever.
int pollTimeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool passed(std::optional<Clock::time_point> deadline) {
  return deadline && Clock::now() >= *deadline;
}

// Starts the child in a process group of its own, so a time-out can kill
// whatever it started too. Returns -1 when it cannot be started.
pid_t spawnChild(const std::vector<std::string>& argv, int stdoutFd) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t noSignals;
  sigemptyset(&noSignals);
  sigset_t defaultSignals;
  sigemptyset(&defaultSignals);
  sigaddset(&defaultSignals, SIGPIPE);  // in case this process ignores it
  posix_spawnattr_setsigmask(&attributes, &noSignals);
  posix_spawnattr_setsigdefault(&attributes, &defaultSignals);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int error = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Appends what can be read now; returns false at end of file or on an error.
bool readAvailable(int fd, std::string& output) {
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && errno == EAGAIN;
    }
  }
}

// Reads the child's output until it closes it, the child exits (a process
// it started may keep the pipe open), or the deadline passes.
void collectOutput(int outputFd, int pidFd, std::optional<Clock::time_point> deadline,
                   std::string& output) {
  while (!passed(deadline)) {
    pollfd fds[2] = {{outputFd, POLLIN, 0}, {pidFd, POLLIN, 0}};
    int ready = ::poll(fds, pidFd >= 0 ? 2 : 1, pollTimeout(deadline));
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    if (fds[0].revents != 0 && !readAvailable(outputFd, output)) return;
    if (pidFd >= 0 && fds[1].revents != 0) {
      readAvailable(outputFd, output);
      return;
    }
  }
}

// Waits for the child to end; false when the deadline passed first.
bool awaitExit(pid_t pid, int pidFd, std::optional<Clock::time_point> deadline) {
  if (!deadline) return true;
  while (!passed(deadline)) {
    if (pidFd >= 0) {
      pollfd fd = {pidFd, POLLIN, 0};
      if (::poll(&fd, 1, pollTimeout(deadline)) > 0) return true;
    } else {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid) {
        return true;
      }
      ::usleep(10000);
    }
  }
  return false;
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

ChildProcessResult runChildProcess(const std::vector<std::string>& argv,
                                   std::optional<std::chrono::milliseconds> timeout) {
  ChildProcessResult result;
  if (argv.empty()) return result;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  UniqueFd readEnd(pipeFds[0]);
  UniqueFd writeEnd(pipeFds[1]);
  ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);

  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = Clock::now() + *timeout;
  pid_t pid = spawnChild(argv, writeEnd.get());
  writeEnd.reset();
  if (pid < 0) return result;
  result.started = true;

  // A pidfd tells when the child exits even while the pipe stays open.
  UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  collectOutput(readEnd.get(), pidFd.get(), deadline, result.output);
  if (!awaitExit(pid, pidFd.get(), deadline)) {
    result.timedOut = true;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  int status = reap(pid);
  if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace tovrin
