// The lock-down a process enters before it handles untrusted bytes: no new
// privileges and no capabilities, no core dump and no debugger, no file
// system, network or outside signals (Landlock), a bounded address space,
// descriptor table and file size, and a system-call allow-list (seccomp)
// that leaves it only its one descriptor, no new thread or process and no
// executable memory.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/error.h"

namespace tovrin {

// What the kernel lets a process have; no_new_privs, no capabilities, no
// core dump, the limits and, where addressSpaceLimitApplies(), the
// address-space limit are always in place once enterSandbox has returned.
struct SandboxState {
  bool landlock = false;  // false: the kernel has no Landlock
  int landlockAbi = 0;    // 4 and later refuse TCP too, 6 and later outside signals and sockets
  bool seccomp = false;   // false: the kernel has no seccomp filters
};

// Locks the calling process down for good. Afterwards it may only read and
// write `channelFd` (no other descriptor, old or new), map memory that is
// never executable, wait on futexes, read clocks, signal itself and exit;
// other calls fail with EPERM (clone3 with ENOSYS, so that glibc tries
// clone, which fails). `startThreads` starts the threads the process keeps:
// it runs once the rest is in place and before the system-call filter,
// which covers them too; no thread can be started after. Call it while the
// process has a single thread. Throws Error (noNewPrivsFailure to
// limitFailure, with the errno of the failing call) when a kernel that has
// the mechanism refuses it, and when it has no seccomp filters at all.
SandboxState enterSandbox(int channelFd, std::uint64_t addressSpaceBytes,
                          const std::function<void()>& startThreads = {});

// What enterSandbox gets on this kernel, asked without entering it.
SandboxState sandboxAvailable();

// False in builds with AddressSanitizer, whose shadow memory takes terabytes
// of address space: there enterSandbox sets no address-space limit.
bool addressSpaceLimitApplies();

}  // namespace tovrin
