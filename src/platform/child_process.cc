#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
pid_t spawnChild(const std::vector<std::string>& argv, int stdoutFd, int stderrFd) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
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

// The most of the child's standard error kept: enough for its message.
constexpr size_t kErrorOutputMax = 4096;

// One pipe from the child and what has been read from it.
struct Stream {
  int fd;
  std::string& text;
  size_t limit;  // bytes kept; the rest is read and dropped
};

// Appends what can be read now; returns false at end of file or on an error.
bool readAvailable(Stream& stream) {
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(stream.fd, buffer, sizeof buffer);
    if (n > 0) {
      size_t room = stream.limit - std::min(stream.limit, stream.text.size());
      stream.text.append(buffer, std::min(room, static_cast<size_t>(n)));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && errno == EAGAIN;
    }
  }
}

// Reads the child's output and error until it closes both, the child exits
// (a process it started may keep a pipe open), or the deadline passes.
void collectOutput(Stream& output, Stream& error, int pidFd,
                   std::optional<Clock::time_point> deadline) {
  pollfd fds[3] = {{output.fd, POLLIN, 0}, {error.fd, POLLIN, 0}, {pidFd, POLLIN, 0}};
  Stream* streams[2] = {&output, &error};
  while (!passed(deadline) && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
    int ready = ::poll(fds, pidFd >= 0 ? 3 : 2, pollTimeout(deadline));
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && fds[i].revents != 0 && !readAvailable(*streams[i])) fds[i].fd = -1;
    }
    if (pidFd >= 0 && fds[2].revents != 0) {
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd >= 0) readAvailable(*streams[i]);
      }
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
  int outputFds[2];
  if (::pipe2(outputFds, O_CLOEXEC) != 0) return result;
  UniqueFd outputRead(outputFds[0]);
  UniqueFd outputWrite(outputFds[1]);
  int errorFds[2];
  if (::pipe2(errorFds, O_CLOEXEC) != 0) return result;
  UniqueFd errorRead(errorFds[0]);
  UniqueFd errorWrite(errorFds[1]);
  ::fcntl(outputRead.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(errorRead.get(), F_SETFL, O_NONBLOCK);

  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = Clock::now() + *timeout;
  pid_t pid = spawnChild(argv, outputWrite.get(), errorWrite.get());
  outputWrite.reset();
  errorWrite.reset();
  if (pid < 0) return result;
  result.started = true;

  // A pidfd tells when the child exits even while the pipes stay open.
  UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  Stream output{outputRead.get(), result.output, std::string().max_size()};
  Stream error{errorRead.get(), result.errorOutput, kErrorOutputMax};
  collectOutput(output, error, pidFd.get(), deadline);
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
