#include "platform/sandbox.h"

#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <string>

namespace tovrin {
namespace {

const char* caseName(SandboxError::Case kind) {
  switch (kind) {
    case SandboxError::Case::noNewPrivsFailure:
      return "noNewPrivsFailure";
    case SandboxError::Case::addressSpaceLimitFailure:
      return "addressSpaceLimitFailure";
    case SandboxError::Case::landlockFailure:
      return "landlockFailure";
    case SandboxError::Case::seccompFailure:
      return "seccompFailure";
  }
  return "unknown";
}

// Every file system right of the ABI the kernel speaks, handled and not
// granted: no path can be opened, made, removed or renamed.
bool restrictFileSystem() {
  const long abi =
      syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 0) {
    if (errno == ENOSYS || errno == EOPNOTSUPP) return false;
    throw SandboxError(SandboxError::Case::landlockFailure, errno);
  }
  landlock_ruleset_attr attr = {};
  attr.handled_access_fs =
      LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
      LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
      LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
      LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
      LANDLOCK_ACCESS_FS_MAKE_SYM;
  // Rights of later ABIs (the system headers may predate them), by their
  // bit values: refer (ABI 2), truncate (3), ioctl on devices (5).
  if (abi >= 2) attr.handled_access_fs |= 1ULL << 13;
  if (abi >= 3) attr.handled_access_fs |= 1ULL << 14;
  if (abi >= 5) attr.handled_access_fs |= 1ULL << 15;  // ioctl on devices
  const long ruleset = syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0);
  if (ruleset < 0) throw SandboxError(SandboxError::Case::landlockFailure, errno);
  const long done = syscall(SYS_landlock_restrict_self, ruleset, 0);
  const int err = errno;
  close(static_cast<int>(ruleset));
  if (done != 0) throw SandboxError(SandboxError::Case::landlockFailure, err);
  return true;
}

// Calls a decoder, an encoder, malloc and thread start-up make on any
// descriptor or none.
constexpr int kAllowed[] = {
    SCMP_SYS(mmap),
    SCMP_SYS(munmap),
    SCMP_SYS(mremap),
    SCMP_SYS(mprotect),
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

void addRule(scmp_filter_ctx filter, uint32_t action, int call,
             std::initializer_list<scmp_arg_cmp> args = {}) {
  const int rc = seccomp_rule_add_array(filter, action, call, static_cast<unsigned>(args.size()),
                                        args.size() ? args.begin() : nullptr);
  if (rc != 0) throw SandboxError(SandboxError::Case::seccompFailure, -rc);
}

bool filterSystemCalls(int channelFd) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (filter == nullptr) throw SandboxError(SandboxError::Case::seccompFailure, ENOMEM);
  struct Release {
    scmp_filter_ctx f;
    ~Release() { seccomp_release(f); }
  } release{filter};
  for (int call : kAllowed) addRule(filter, SCMP_ACT_ALLOW, call);
  const auto fd = static_cast<scmp_datum_t>(channelFd);
  for (int call : {SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(sendto), SCMP_SYS(close)})
    addRule(filter, SCMP_ACT_ALLOW, call, {SCMP_A0(SCMP_CMP_EQ, fd)});
  // A signal to this very process only (abort() raises SIGABRT this way).
  const auto self = static_cast<scmp_datum_t>(getpid());
  addRule(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), {SCMP_A0(SCMP_CMP_EQ, self)});
  // Threads, never processes: clone only with CLONE_THREAD; clone3 hides
  // its flags from the filter, so it reports "not implemented" and glibc
  // falls back to clone.
  addRule(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone),
          {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)});
  addRule(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
  const int rc = seccomp_load(filter);
  if (rc == -EINVAL || rc == -ENOSYS) return false;
  if (rc != 0) throw SandboxError(SandboxError::Case::seccompFailure, -rc);
  return true;
}

}  // namespace

SandboxError::SandboxError(Case kind, int err)
    : Error(std::string("SandboxError.") + caseName(kind) + " " + errnoText(err)),
      kind(kind),
      err(err) {}

SandboxState enterSandbox(int channelFd, std::uint64_t addressSpaceBytes) {
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    throw SandboxError(SandboxError::Case::noNewPrivsFailure, errno);
  const rlimit limit{addressSpaceBytes, addressSpaceBytes};
  if (addressSpaceLimitApplies() && setrlimit(RLIMIT_AS, &limit) != 0)
    throw SandboxError(SandboxError::Case::addressSpaceLimitFailure, errno);
  SandboxState state;
  state.landlock = restrictFileSystem();
  state.seccomp = filterSystemCalls(channelFd);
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
