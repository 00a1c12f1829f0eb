// Helpers for unit tests that work on real files, real child processes and
// the process environment.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

namespace tovrin::testing {

// A fresh folder under the system's temporary folder, removed with its
// contents on destruction.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovrin-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeWholeFile(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// A modification time far in the past, so that a later rewrite shows.
constexpr time_t kOldTime = 1000000000;

inline void setOldModificationTime(const std::filesystem::path& path) {
  timespec times[2] = {{kOldTime, 0}, {kOldTime, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline time_t modificationTime(const std::filesystem::path& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mtim.tv_sec;
}

inline mode_t permissionBits(const std::filesystem::path& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Runs `body` in a forked child that exits with its result. A child still
// running after `timeoutSeconds` is killed by SIGALRM, so a lock that never
// comes shows as a failure instead of a hung test.
inline pid_t forkChild(const std::function<int()>& body, unsigned timeoutSeconds = 60) {
  pid_t pid = fork();
  if (pid == 0) {
    alarm(timeoutSeconds);
    int status = 1;
    try {
      status = body();
    } catch (...) {
      status = 99;
    }
    _exit(status);
  }
  return pid;
}

// The child's exit status, or 128 + signal number when a signal ended it.
inline int waitForChild(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// What `body` returns when run in a forked child, for state a process sets
// up only once (GLib's cached folders, a changed user). Nothing when the
// child fails or throws.
inline std::optional<std::string> outputOfChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t pid = forkChild([&] {
    close(fds[0]);
    std::string text = body();
    return write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
  });
  close(fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(fds[0]);
  if (waitForChild(pid) != 0) return std::nullopt;
  return text;
}

// A pipe for sequencing a parent and its forked children, one byte a step.
class Pipe {
 public:
  Pipe() {
    if (pipe(fds_) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  void send(char c) const {
    if (write(fds_[1], &c, 1) != 1) throw std::runtime_error("pipe write failed");
  }
  // Blocks for the next byte; '\0' when every writer has gone.
  char receive() const {
    char c = 0;
    return read(fds_[0], &c, 1) == 1 ? c : '\0';
  }
  // Whether a byte arrives within `milliseconds`. Used only to look for an
  // event that must not happen; never to wait for one that must.
  bool readableWithin(int milliseconds) const {
    pollfd entry{fds_[0], POLLIN, 0};
    return poll(&entry, 1, milliseconds) > 0;
  }

 private:
  int fds_[2];
};

// Sets (or with nullopt, unsets) an environment variable for the lifetime of
// the object and restores the previous value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace tovrin::testing
