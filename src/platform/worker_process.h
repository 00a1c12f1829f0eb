// A helper process started from a program image with one socket to it as
// its only descriptor, and how it ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace tovrin {

// The descriptor the worker finds its channel on.
inline constexpr int kWorkerChannelFd = 3;

class WorkerProcess {
 public:
  // Starts the program argv[0] (a path, not looked up) with argv[1..] and
  // an empty environment: the channel is descriptor kWorkerChannelFd,
  // /dev/null standard input, output and error, and no other descriptor is
  // open in it. It gets SIGKILL when the thread that started it ends, or
  // this process. Throws Error (socketPairFailure, forkFailure).
  explicit WorkerProcess(const std::vector<std::string>& argv);
  // Kills the process and reaps it, as kill() does.
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  pid_t pid() const { return pid_; }
  int channel() const { return channel_; }  // non-blocking

  // How the process ended: in plain words ("killed by signal SIGSEGV
  // (Segmentation fault)", "exited with status 1"), and whether it was
  // alive until end() killed it: its exit status is SIGKILL's.
  struct Ending {
    std::string how;
    bool killed = false;
  };
  // Reaps the process if it has ended; else sends SIGKILL (through a pidfd
  // where the kernel has them) and reaps it, waiting no longer than
  // kReapBound: nothing when the kernel has not ended it by then (the
  // destructor tries again). A process already on its way out keeps its
  // own exit status (a SIGKILL from elsewhere that it is still dying of
  // reads as this one's).
  std::optional<Ending> end();

  // The CPU time its threads have used; nothing once it cannot be read.
  std::optional<std::chrono::nanoseconds> cpuTime() const;
  // Whether none of its threads is running or waiting to run: true once it
  // waits for its next request, or has ended.
  bool asleep() const;
  // Its CPU-time limit: SIGXCPU past `soft` seconds, SIGKILL past `hard`.
  // A hard limit can only be lowered without privileges. False when the
  // kernel refused.
  bool limitCpu(std::uint64_t soft, std::uint64_t hard);
  void kill() { end(); }
  static constexpr std::chrono::milliseconds kReapBound{100};

 private:
  // Reaps the process if it ends before `deadline`; false if it lives on.
  bool reapedBy(std::chrono::steady_clock::time_point deadline, int& status);
  void start(const std::function<int()>& childMain);

  pid_t pid_ = -1;
  int pidfd_ = -1;  // -1 on kernels before 5.3
  int channel_ = -1;
  bool reaped_ = false;
};

}  // namespace tovrin
