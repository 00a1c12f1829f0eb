// Runs a program as a child process, without a shell, and collects what it
// writes to its standard output; a time-out kills a child that hangs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tovrin {

struct ChildProcessResult {
  bool started = false;         // false: the program could not be found or started
  bool timedOut = false;        // killed when the time-out passed
  std::optional<int> exitCode;  // set when the child exited on its own
  std::string output;           // everything read from its standard output
  std::string errorOutput;      // the start (4 KB) of its standard error

  bool succeeded() const { return exitCode == 0; }
};

// Starts argv[0] (looked up through PATH when it holds no "/") with the
// arguments argv[1..] and this process's environment. Standard input is
// /dev/null; standard output and error are collected. Waits until the child has exited, or until `timeout`
// has passed, when the child and its process group are killed; no time-out
// waits for as long as the child runs.
ChildProcessResult runChildProcess(const std::vector<std::string>& argv,
                                   std::optional<std::chrono::milliseconds> timeout);

}  // namespace tovrin
