#include "platform/process_identity.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tovrin {
namespace {

std::string bootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

// Field 22 of /proc/<pid>/stat; the command name (field 2) may hold spaces
// and parentheses, so counting starts after its last ")". A process that has
// ended but is not yet reaped by its parent (state Z or X) has none: it no
// longer runs.
std::optional<std::uint64_t> startTimeOf(std::int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int index = 3; fields >> field; ++index) {
    if (index == 3 && (field == "Z" || field == "X")) return std::nullopt;
    if (index == 22) {
      try {
        return std::stoull(field);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

ProcessIdentity currentProcessIdentity() {
  return *runningProcessIdentity(getpid());
}

std::optional<ProcessIdentity> runningProcessIdentity(std::int64_t pid) {
  if (pid <= 0) return std::nullopt;
  auto startTime = startTimeOf(pid);
  if (!startTime) return std::nullopt;
  return ProcessIdentity{pid, *startTime, bootId()};
}

bool isRunning(const ProcessIdentity& identity) {
  auto running = runningProcessIdentity(identity.pid);
  return running && *running == identity;
}

}  // namespace tovrin
