// What a run asks of the desktop and the kernel beyond its own files: the
// clipboard, notifications and the session bus they share, the Trash,
// conversion workers started in their lock-down, the environment, the
// clock, and standard error. The run reaches the real ones
// through SystemDesktop (system_desktop.h), and only through it; tests give
// FakeDesktop (fake_desktop.h) instead.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_dir.h"
#include "platform/notifier.h"
#include "platform/session_bus.h"
#include "platform/wall_clock.h"
#include "platform/worker_process.h"
#include "platform/worker_starter.h"

namespace tovrin {

class Desktop : public WorkerStarter {
 public:
  virtual ~Desktop() = default;

  // The clipboard's plain text, as readClipboardText (clipboard.h) gives
  // it. Throws ClipboardError when no clipboard tool can be started.
  virtual std::optional<std::string> clipboardText() = 0;

  // The notifications the user sees.
  virtual Notifier& notifier() = 0;

  // The user's session bus, the one connection every bus client of the
  // run (the notifications, the keyring look-up) shares.
  virtual SessionBus& sessionBus() = 0;

  // Moves `file` to the Trash. Throws Error, leaving the file where it is,
  // when no Trash can take it.
  virtual void moveToTrash(const std::filesystem::path& file) = 0;

  // Starts one conversion worker, as WorkerStarter says.
  std::unique_ptr<WorkerProcess> conversionWorkerStart() override = 0;

  // The value of the environment variable `name`; nothing when it is not
  // set.
  virtual std::optional<std::string> environmentVariable(const std::string& name) = 0;

  // The wall-clock time: log records, series folders, archives, cookies'
  // and Retry-After's dates are read by it.
  virtual std::chrono::system_clock::time_point now() = 0;
  // Standard error, where a run writes its lines for a terminal or a
  // launcher's log: its descriptor (-1: none) for the progress line and
  // --verbose, whether it is a terminal, and a write of whole lines.
  virtual int errorFd() = 0;
  virtual bool errorIsTerminal() = 0;
  virtual void errorWrite(std::string_view text) = 0;

  // environmentVariable as a value for the look-ups that take one; lives
  // as long as this.
  EnvironmentLookup environment() {
    return [this](const std::string& name) { return environmentVariable(name); };
  }

  // now() as a value for the jobs that take a clock; lives as long as this.
  WallClock clock() {
    return [this] { return now(); };
  }
};

}  // namespace tovrin
