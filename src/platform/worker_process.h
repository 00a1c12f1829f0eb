// A helper process started from a program image with one socket to it as
// its only descriptor, and how it ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace tovrin {

class WorkerProcessError : public Error {
 public:
  enum class Case { socketPairFailure, forkFailure };
  WorkerProcessError(Case kind, int err);
  Case kind;
  int err;
};

// The descriptor the worker finds its channel on.
inline constexpr int kWorkerChannelFd = 3;

class WorkerProcess {
 public:
  // Starts the program argv[0] (a path, not looked up) with argv[1..] and
  // an empty environment: the channel is descriptor kWorkerChannelFd,
  // /dev/null standard input, output and error, and no other descriptor is
  // open in it. It gets SIGKILL when the thread that started it ends, or
  // this process. Throws WorkerProcessError.
  explicit WorkerProcess(const std::vector<std::string>& argv);
  // Kills the process and reaps it, as kill() does.
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  pid_t pid() const { return pid_; }
  int channel() const { return channel_; }  // non-blocking

  // Reaps the process if it ends by itself within `wait`, and says how it
  // ended in plain words: "killed by signal SIGSEGV (Segmentation fault)",
  // "exited with status 1". Nothing while it lives on.
  std::optional<std::string> endedWithin(std::chrono::milliseconds wait);
  // Sends SIGKILL (through a pidfd where the kernel has them) and reaps the
  // process, waiting no longer than kReapBound: one the kernel has not
  // ended by then is left, and tried again by the destructor.
  void kill();
  static constexpr std::chrono::milliseconds kReapBound{2000};

 private:
  void start(const std::function<int()>& childMain);

  pid_t pid_ = -1;
  int pidfd_ = -1;  // -1 on kernels before 5.3
  int channel_ = -1;
  bool reaped_ = false;
};

}  // namespace tovrin
