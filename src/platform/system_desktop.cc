#include "platform/system_desktop.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "platform/clipboard.h"
#include "platform/desktop_dir.h"
#include "platform/trash.h"

namespace tovrin {

SystemDesktop::SystemDesktop(std::vector<std::string> conversionWorkerCommand)
    : conversionWorkerCommand_(std::move(conversionWorkerCommand)) {}

std::optional<std::string> SystemDesktop::clipboardText() { return readClipboardText(); }

void SystemDesktop::moveToTrash(const std::filesystem::path& file) { tovrin::moveToTrash(file); }

std::unique_ptr<WorkerProcess> SystemDesktop::conversionWorkerStart() {
  return std::make_unique<WorkerProcess>(conversionWorkerCommand_);
}

std::optional<std::string> SystemDesktop::environmentVariable(const std::string& name) {
  return processEnvironment(name);
}

std::chrono::system_clock::time_point SystemDesktop::now() { return std::chrono::system_clock::now(); }

int SystemDesktop::errorFd() { return STDERR_FILENO; }

bool SystemDesktop::errorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void SystemDesktop::errorWrite(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tovrin
