#include "platform/worker_process.h"

#include <fcntl.h>
#include <time.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "catalogue/messages.h"

namespace tovrin {
namespace {

// Between fork and exec in a multi-threaded parent: async-signal-safe calls
// only. Leaves the child with its channel as kWorkerChannelFd, /dev/null as
// standard input, output and error, and nothing else open; any failure
// ends it with status 127.
void enterChild(int channel, pid_t parent) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  // Killed with its starter; if that ended already, the signal would never come.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
  const int devNull = open("/dev/null", O_RDWR);
  if (devNull < 0) _exit(127);
  // The channel first out of the way of 0-2, then into its place.
  const int moved = fcntl(channel, F_DUPFD, 10);
  if (moved < 0) _exit(127);
  for (int fd = 0; fd <= 2; ++fd)
    if (dup2(devNull, fd) < 0) _exit(127);
  if (dup2(moved, kWorkerChannelFd) < 0) _exit(127);
  if (close_range(kWorkerChannelFd + 1, ~0U, 0) != 0) _exit(127);
}

}  // namespace

WorkerProcess::WorkerProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  start([&args] {
    // Nothing of the user's environment (a proxy's password, say) reaches it.
    char* const noEnvironment[] = {nullptr};
    execve(args[0], args.data(), noEnvironment);
    return 127;
  });
}

void WorkerProcess::start(const std::function<int()>& childMain) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw Error(ErrorCase::socketPairFailure, errnoText(errno));
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    enterChild(fds[1], parent);
    _exit(childMain());
  }
  const int err = errno;
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    throw Error(ErrorCase::forkFailure, errnoText(err));
  }
  channel_ = fds[0];
  fcntl(channel_, F_SETFL, fcntl(channel_, F_GETFL) | O_NONBLOCK);
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd_ >= 0) fcntl(pidfd_, F_SETFD, FD_CLOEXEC);
}

WorkerProcess::~WorkerProcess() {
  kill();
  close(channel_);
  if (pidfd_ >= 0) close(pidfd_);
}

bool WorkerProcess::reapedBy(std::chrono::steady_clock::time_point deadline, int& status) {
  for (;;) {
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) return true;
    if (ended < 0 && errno == ECHILD) {  // reaped elsewhere
      status = 0;
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // A pidfd becomes readable when the process ends; without one, look
    // again shortly.
    pollfd ready{pidfd_, POLLIN, 0};
    if (pidfd_ < 0 || poll(&ready, 1, static_cast<int>(left.count()) + 1) < 0)
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(2)));
  }
}

std::optional<WorkerProcess::Ending> WorkerProcess::end() {
  if (reaped_) return Ending{reason::kEnded, false};
  int status = 0;
  const bool killing = !reapedBy(std::chrono::steady_clock::now(), status);
  if (killing) {
    // Until it is reaped, its pid cannot name another process.
    if (pidfd_ < 0 || syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) != 0)
      ::kill(pid_, SIGKILL);
    if (!reapedBy(std::chrono::steady_clock::now() + kReapBound, status)) return std::nullopt;
  }
  reaped_ = true;
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = sigabbrev_np(signal);
    const std::string shown = name ? std::string("SIG") + name : std::to_string(signal);
    return Ending{fillIn(reason::kKilledBySignal, {shown, strsignal(signal)}),
                  killing && signal == SIGKILL};
  }
  return Ending{fillIn(reason::kExitedWithStatus, {std::to_string(WEXITSTATUS(status))}), false};
}

std::optional<std::chrono::nanoseconds> WorkerProcess::cpuTime() const {
  clockid_t clock;
  timespec used;
  if (reaped_ || clock_getcpuclockid(pid_, &clock) != 0 || clock_gettime(clock, &used) != 0)
    return std::nullopt;
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

bool WorkerProcess::asleep() const {
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid_) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    // The state follows the command's name, which may itself hold ") ".
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t name = line.rfind(") ");
    if (name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'R') return false;
  }
  return true;
}

bool WorkerProcess::limitCpu(std::uint64_t soft, std::uint64_t hard) {
  const rlimit limit{static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
  return !reaped_ && prlimit(pid_, RLIMIT_CPU, &limit, nullptr) == 0;
}

}  // namespace tovrin
