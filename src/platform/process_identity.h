// Who a process is, robustly enough to tell a live process from a dead one
// whose id has been reused: its id, its start time and the boot it ran in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tovrin {

struct ProcessIdentity {
  std::int64_t pid = 0;
  std::uint64_t startTime = 0;  // clock ticks since boot (/proc/<pid>/stat)
  std::string bootId;
  bool operator==(const ProcessIdentity&) const = default;
};

ProcessIdentity currentProcessIdentity();

// The identity of the running process `pid`, if there is one.
std::optional<ProcessIdentity> runningProcessIdentity(std::int64_t pid);

// True while the very process `identity` describes still runs.
bool isRunning(const ProcessIdentity& identity);

}  // namespace tovrin
