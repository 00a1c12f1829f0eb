// What a run asks of the desktop and the kernel beyond its own files: the
// clipboard, notifications, the Trash, conversion workers started in their
// lock-down, and the clock. The program talks to the real ones through
// SystemDesktop (system_desktop.h), and only through it; tests give
// FakeDesktop (fake_desktop.h) instead.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/notifier.h"
#include "platform/worker_process.h"

namespace tovrin {

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The clipboard's plain text, as readClipboardText (clipboard.h) gives
  // it. Throws ClipboardError when no clipboard tool can be started.
  virtual std::optional<std::string> clipboardText() = 0;

  // The notifications the user sees.
  virtual Notifier& notifier() = 0;

  // Moves `file` to the Trash. Throws Error, leaving the file where it is,
  // when no Trash can take it.
  virtual void moveToTrash(const std::filesystem::path& file) = 0;

  // Starts one conversion worker, its channel the process's only link to
  // this one; the worker locks itself down before it reads a byte. Throws
  // Error (socketPairFailure, forkFailure). Called from one thread only (the workers' starter).
  virtual std::unique_ptr<WorkerProcess> conversionWorkerStart() = 0;

  // The wall-clock time: log records and series folders are named by it.
  virtual std::chrono::system_clock::time_point now() = 0;
};

}  // namespace tovrin
