#include "platform/worker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "catalogue/messages.h"

extern char** environ;

namespace tovrin {
namespace {

const char* caseName(WorkerProcessError::Case kind) {
  switch (kind) {
    case WorkerProcessError::Case::socketPairFailure:
      return "socketPairFailure";
    case WorkerProcessError::Case::forkFailure:
      return "forkFailure";
  }
  return "unknown";
}

// Between fork and exec in a multi-threaded parent: async-signal-safe calls
// only. Any failure ends the child with status 127.
[[noreturn]] void execWorker(char* const* argv, int channel, pid_t parent) {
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
  execve(argv[0], argv, environ);
  _exit(127);
}

}  // namespace

WorkerProcessError::WorkerProcessError(Case kind, int err)
    : Error(std::string("WorkerProcessError.") + caseName(kind) + " " + errnoText(err)),
      kind(kind),
      err(err) {}

WorkerProcess::WorkerProcess(const std::vector<std::string>& argv) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw WorkerProcessError(WorkerProcessError::Case::socketPairFailure, errno);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) execWorker(args.data(), fds[1], parent);
  const int err = errno;
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    throw WorkerProcessError(WorkerProcessError::Case::forkFailure, err);
  }
  channel_ = fds[0];
  fcntl(channel_, F_SETFL, fcntl(channel_, F_GETFL) | O_NONBLOCK);
}

WorkerProcess::~WorkerProcess() {
  if (!reaped_) end(true);
  close(channel_);
}

std::string WorkerProcess::end(bool kill) {
  if (reaped_) return reason::kEnded;
  if (kill) ::kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = sigabbrev_np(signal);
    const std::string shown = name ? std::string("SIG") + name : std::to_string(signal);
    return fillIn(reason::kKilledBySignal, {shown, strsignal(signal)});
  }
  return fillIn(reason::kExitedWithStatus, {std::to_string(WEXITSTATUS(status))});
}

}  // namespace tovrin
