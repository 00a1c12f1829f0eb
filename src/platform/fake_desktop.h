// For tests and the download benchmark: a Desktop that touches nothing of
// the machine's session. Its clipboard and environment are fields, its
// session bus is the one the test names (none by default), its notifications are
// kept in order, its Trash is a folder the test names, its clock stands
// still until the test moves it, its conversion workers run the program
// `workerCommand` names (a worker without the lock-down) over the same
// channel a real worker has, and what a run writes to standard error is
// kept as text.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clipboard.h"
#include "platform/desktop.h"
#include "platform/error.h"
#include "platform/notifier.h"

namespace tovrin {

class FakeDesktop : public Desktop {
 public:
  // Every message, and for the closing one also the folders it offers.
  class Notifications : public Notifier {
   public:
    void notificationOpen(const std::string& message) override { messages.push_back(message); }
    void closingNotificationOpen(const std::string& message,
                                 const std::vector<std::filesystem::path>& folders) override {
      notificationOpen(message);
      closingFolders = folders;
    }
    std::vector<std::string> messages;
    std::vector<std::filesystem::path> closingFolders;
  };

  std::optional<std::string> clipboardText() override {
    if (!clipboardToolFound) throw ClipboardError(ClipboardError::Case::noClipboardTool);
    return clipboard;
  }
  Notifier& notifier() override { return notifications; }
  // The bus `busAddress` names, connected on first use; none by default.
  SessionBus& sessionBus() override { return bus_; }

  // Moves the file into `trashFolder` under its own name, ".N" added when
  // that is taken; throws as a full Trash would while `trashRefuses` is
  // set, or when no folder is given.
  void moveToTrash(const std::filesystem::path& file) override {
    if (trashRefuses || trashFolder.empty()) throw Error(ErrorCase::trashFailed, Error::Described{"Trash refused " + file.string()});
    std::filesystem::create_directories(trashFolder);
    std::filesystem::path to = trashFolder / file.filename();
    for (int n = 1; std::filesystem::exists(to); ++n)
      to = trashFolder / (file.filename().string() + "." + std::to_string(n));
    std::filesystem::rename(file, to);
    trashed.push_back(file);
  }

  std::unique_ptr<WorkerProcess> conversionWorkerStart() override {
    if (workerCommand.empty()) throw std::logic_error("FakeDesktop: no workerCommand given");
    ++workersStarted;
    return std::make_unique<WorkerProcess>(workerCommand);
  }

  std::optional<std::string> environmentVariable(const std::string& name) override {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  }

  std::chrono::system_clock::time_point now() override { return time; }

  int errorFd() override { return -1; }
  bool errorIsTerminal() override { return errorTerminal; }
  void errorWrite(std::string_view text) override { errorText += text; }

  std::optional<std::string> clipboard;
  bool clipboardToolFound = true;
  Notifications notifications;
  std::optional<std::string> busAddress;
  std::map<std::string, std::string> variables;  // the environment, empty by default
  std::filesystem::path trashFolder;
  bool trashRefuses = false;
  std::vector<std::filesystem::path> trashed;  // the original paths, in order
  std::vector<std::string> workerCommand;
  std::atomic<int> workersStarted = 0;
  // 2026-01-02 03:04:05.678 UTC.
  std::chrono::system_clock::time_point time =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1767323045678));
  bool errorTerminal = false;
  std::string errorText;  // what the run wrote to standard error

 private:
  SessionBus bus_{[this] { return busAddress; }};
};

}  // namespace tovrin
