#include "platform/sandbox.h"

#include <linux/capability.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <string>

namespace tovrin {
namespace {

long landlockAbi() {
  const long abi =
      syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? -errno : abi;
}

// The ruleset attribute of the newest ABI; the system headers may predate
// its later fields. The kernel is given as much of it as its ABI knows.
struct RulesetAttr {
  std::uint64_t handledAccessFs;
  std::uint64_t handledAccessNet;  // ABI 4
  std::uint64_t scoped;            // ABI 6
};

// Every right of the ABI the kernel speaks, handled and not granted: no
// path can be opened, made, removed or renamed, no TCP port bound or
// connected, and no signal or abstract socket reaches outside.
int restrictWithLandlock() {
  const long abi = landlockAbi();
  if (abi == -ENOSYS || abi == -EOPNOTSUPP) return 0;
  if (abi < 0) throw Error(ErrorCase::landlockFailure, errnoText(static_cast<int>(-abi)));
  RulesetAttr attr = {};
  attr.handledAccessFs =
      LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
      LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
      LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
      LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
      LANDLOCK_ACCESS_FS_MAKE_SYM;
  // Rights of later ABIs, by their bit values: refer (ABI 2), truncate (3),
  // ioctl on devices (5); bind and connect TCP (4); abstract Unix sockets
  // and signals (6).
  if (abi >= 2) attr.handledAccessFs |= 1ULL << 13;
  if (abi >= 3) attr.handledAccessFs |= 1ULL << 14;
  if (abi >= 5) attr.handledAccessFs |= 1ULL << 15;
  size_t size = sizeof attr.handledAccessFs;
  if (abi >= 4) {
    attr.handledAccessNet = 1ULL << 0 | 1ULL << 1;
    size += sizeof attr.handledAccessNet;
  }
  if (abi >= 6) {
    attr.scoped = 1ULL << 0 | 1ULL << 1;
    size += sizeof attr.scoped;
  }
  const long ruleset = syscall(SYS_landlock_create_ruleset, &attr, size, 0);
  if (ruleset < 0) throw Error(ErrorCase::landlockFailure, errnoText(errno));
  const long done = syscall(SYS_landlock_restrict_self, ruleset, 0);
  const int err = errno;
  close(static_cast<int>(ruleset));
  if (done != 0) throw Error(ErrorCase::landlockFailure, errnoText(err));
  return static_cast<int>(abi);
}

// Every capability gone, also from a process of root: the permitted,
// effective and inheritable sets, the ambient set and, where the process
// may drop them, the bounding set.
void dropCapabilities() {
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  for (int cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap)
    prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);  // refused without CAP_SETPCAP: nothing to drop
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capset, &header, none) != 0)
    throw Error(ErrorCase::capabilityFailure, errnoText(errno));
}

void setLimit(int resource, rlim_t value, ErrorCase failure) {
  const rlimit limit{value, value};
  if (setrlimit(resource, &limit) != 0) throw Error(failure, errnoText(errno));
}

// Calls a decoder, an encoder, malloc and thread start-up make on any
// descriptor or none.
constexpr int kAllowed[] = {
    SCMP_SYS(munmap),
    SCMP_SYS(mremap),
    SCMP_SYS(madvise),
    SCMP_SYS(brk),
    SCMP_SYS(futex),
    SCMP_SYS(clock_gettime),
    SCMP_SYS(clock_nanosleep),
    SCMP_SYS(nanosleep),
    SCMP_SYS(gettimeofday),
    SCMP_SYS(sched_yield),
    SCMP_SYS(sched_getaffinity),
    SCMP_SYS(getpid),
    SCMP_SYS(gettid),
    SCMP_SYS(getrandom),
    SCMP_SYS(rt_sigprocmask),
    SCMP_SYS(rt_sigreturn),
    SCMP_SYS(sigaltstack),
    SCMP_SYS(set_robust_list),
    SCMP_SYS(rseq),
    SCMP_SYS(exit),
    SCMP_SYS(exit_group),
    SCMP_SYS(restart_syscall),
};

// Argument `arg` of a call compared with `a` (and `b`, the mask's value);
// seccomp.h's own macros leave `datum_b` out, which compilers warn about.
scmp_arg_cmp argument(unsigned arg, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
  return scmp_arg_cmp{arg, op, a, b};
}

void addRule(scmp_filter_ctx filter, uint32_t action, int call,
             std::initializer_list<scmp_arg_cmp> args = {}) {
  const int rc = seccomp_rule_add_array(filter, action, call, static_cast<unsigned>(args.size()),
                                        args.size() ? args.begin() : nullptr);
  if (rc != 0) throw Error(ErrorCase::seccompFailure, errnoText(-rc));
}

void filterSystemCalls(int channelFd) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (filter == nullptr) throw Error(ErrorCase::seccompFailure, errnoText(ENOMEM));
  struct Release {
    scmp_filter_ctx f;
    ~Release() { seccomp_release(f); }
  } release{filter};
  // On every thread of the process, the threads started ahead included.
  if (const int rc = seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1); rc != 0)
    throw Error(ErrorCase::seccompFailure, errnoText(-rc));
  for (int call : kAllowed) addRule(filter, SCMP_ACT_ALLOW, call);
  // Memory, never executable: code cannot be written and then run.
  for (int call : {SCMP_SYS(mmap), SCMP_SYS(mprotect)})
    addRule(filter, SCMP_ACT_ALLOW, call, {argument(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)});
  const auto fd = static_cast<scmp_datum_t>(channelFd);
  for (int call : {SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(sendto), SCMP_SYS(close)})
    addRule(filter, SCMP_ACT_ALLOW, call, {argument(0, SCMP_CMP_EQ, fd)});
  // A signal to this very process only (abort() raises SIGABRT this way).
  const auto self = static_cast<scmp_datum_t>(getpid());
  addRule(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), {argument(0, SCMP_CMP_EQ, self)});
  // No thread or process: clone is refused; clone3 reports "not
  // implemented", so that glibc tries clone and fails cleanly.
  addRule(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
  // A kernel without seccomp filters fails here too: the process does not
  // go on without them.
  const int rc = seccomp_load(filter);
  if (rc != 0) throw Error(ErrorCase::seccompFailure, errnoText(-rc));
}

}  // namespace

SandboxState enterSandbox(int channelFd, std::uint64_t addressSpaceBytes,
                          const std::function<void()>& startThreads) {
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    throw Error(ErrorCase::noNewPrivsFailure, errnoText(errno));
  // No core file, and no debugger of the same user attaches.
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
    throw Error(ErrorCase::limitFailure, errnoText(errno));
  if (addressSpaceLimitApplies())
    setLimit(RLIMIT_AS, addressSpaceBytes, ErrorCase::addressSpaceLimitFailure);
  setLimit(RLIMIT_CORE, 0, ErrorCase::limitFailure);
  setLimit(RLIMIT_FSIZE, 0, ErrorCase::limitFailure);
  dropCapabilities();
  SandboxState state;
  state.landlockAbi = restrictWithLandlock();
  state.landlock = state.landlockAbi > 0;
  // No descriptor above the channel, once Landlock's own is closed.
  setLimit(RLIMIT_NOFILE, static_cast<rlim_t>(channelFd) + 1, ErrorCase::limitFailure);
  if (startThreads) startThreads();
  filterSystemCalls(channelFd);
  state.seccomp = true;
  return state;
}

SandboxState sandboxAvailable() {
  SandboxState state;
  state.landlockAbi = std::max(0L, landlockAbi());
  state.landlock = state.landlockAbi > 0;
  // Asked to install no filter, a kernel with filters says EFAULT.
  state.seccomp = prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, nullptr, 0, 0) != 0 && errno == EFAULT;
  return state;
}

bool addressSpaceLimitApplies() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

}  // namespace tovrin
