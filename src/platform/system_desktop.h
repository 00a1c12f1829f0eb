// The Desktop of a real run: the session's clipboard tools, its
// notification service, the freedesktop.org Trash, workers started from
// this program's own image, and the system clock.
#pragma once

#include <string>
#include <vector>

#include "platform/desktop.h"

namespace tovrin {

class SystemDesktop : public Desktop {
 public:
  // `conversionWorkerCommand`: the program (a path, not looked up) and the
  // arguments that make it a conversion worker.
  explicit SystemDesktop(std::vector<std::string> conversionWorkerCommand);

  std::optional<std::string> clipboardText() override;
  Notifier& notifier() override { return notifier_; }
  SessionBus& sessionBus() override { return bus_; }
  void moveToTrash(const std::filesystem::path& file) override;
  std::unique_ptr<WorkerProcess> conversionWorkerStart() override;
  std::optional<std::string> environmentVariable(const std::string& name) override;
  std::chrono::system_clock::time_point now() override;
  int errorFd() override;
  bool errorIsTerminal() override;
  void errorWrite(std::string_view text) override;

 private:
  const std::vector<std::string> conversionWorkerCommand_;
  SessionBus bus_;  // before the notifier, which talks over it
  DesktopNotifier notifier_{bus_};
};

}  // namespace tovrin
