// Desktop notifications with the fixed title "Tovrin". The interface is the
// seam tests use to record what the user would see.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/notification_client.h"
#include "platform/progress.h"

namespace tovrin {

class ProgressNotification;

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows `message` and returns once it has been handed over. Never fails
  // towards the caller.
  virtual void notificationOpen(const std::string& message) = 0;
  // The run's last notification; where the desktop can, it offers to open
  // `folders`, the series folders that received files.
  virtual void closingNotificationOpen(const std::string& message,
                                       const std::vector<std::filesystem::path>& folders) {
    (void)folders;
    notificationOpen(message);
  }
  // The run's progress in a notification of its own from now on: the
  // listener to tell of the series' progress, or null where there is none.
  // `onStop` is called when the user presses its stop button.
  virtual ProgressListener* progressShow(std::function<void()> onStop) {
    (void)onStop;
    return nullptr;
  }
  // Takes the progress notification away, for a run that ends without a
  // closing notification.
  virtual void progressClose() {}
};

// The desktop's own notification service (notification_client.h); silent
// when the bus or the server cannot be reached. Each call waits at most
// 5 s for the server; after one wait that runs out, no more notifications
// are sent, so a server that never answers costs the process one time-out.
class DesktopNotifier : public Notifier {
 public:
  // Talks over `bus`, which outlives the notifier.
  explicit DesktopNotifier(SessionBus& bus);
  ~DesktopNotifier() override;
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  void notificationOpen(const std::string& message) override;
  // Takes the progress notification away first. With a server that offers
  // actions, a detached process posts the message with an "open folder"
  // button and waits for the click (see folder_notification.h); otherwise
  // as notificationOpen.
  void closingNotificationOpen(const std::string& message,
                               const std::vector<std::filesystem::path>& folders) override;

  // The progress notification of progress_notification.h, on this
  // notifier's connection.
  ProgressListener* progressShow(std::function<void()> onStop) override;
  void progressClose() override;

 private:
  NotificationClient client_;
  std::unique_ptr<ProgressNotification> progress_;
};

}  // namespace tovrin
