// The lock-down a process enters before it handles untrusted bytes: no new
// privileges, no file system (Landlock), a bounded address space and a
// system-call allow-list (seccomp) that leaves it only its one descriptor.
#pragma once

#include <cstdint>

#include "platform/error.h"

namespace tovrin {

class SandboxError : public Error {
 public:
  enum class Case { noNewPrivsFailure, addressSpaceLimitFailure, landlockFailure, seccompFailure };
  SandboxError(Case kind, int err);
  Case kind;
  int err;  // errno of the failing call
};

// What the kernel let the process have; no_new_privs and, where
// addressSpaceLimitApplies(), the address-space limit are always in place
// once enterSandbox has returned.
struct SandboxState {
  bool landlock = false;  // false: the kernel has no Landlock
  bool seccomp = false;   // false: the kernel has no seccomp filters
};

// Locks the calling process down for good. Afterwards it may only read and
// write `channelFd` (no other descriptor, old or new), map memory, start
// threads (never processes), wait on futexes, read clocks and exit; other
// calls fail with EPERM (clone3 with ENOSYS, so that thread creation falls
// back to clone). Call it while the process has a single thread. Throws
// SandboxError when a kernel that has the mechanism refuses it.
SandboxState enterSandbox(int channelFd, std::uint64_t addressSpaceBytes);

// False in builds with AddressSanitizer, whose shadow memory takes terabytes
// of address space: there enterSandbox sets no address-space limit.
bool addressSpaceLimitApplies();

}  // namespace tovrin
