// Desktop notifications with the fixed title "Tovrin". The interface is the
// seam tests use to record what the user would see.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tovrin {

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
};

// The desktop's own notification service: org.freedesktop.Notifications on
// the session bus; silent when the bus or the server cannot be reached. Each
// call waits at most 5 s for the server; after one wait that runs out, no
// more notifications are sent, so a server that never answers costs the
// process one time-out.
class DesktopNotifier : public Notifier {
 public:
  DesktopNotifier();
  ~DesktopNotifier() override;
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  void notificationOpen(const std::string& message) override;
  // With a server that offers actions, a detached process posts the
  // message with an "open folder" button and waits for the click (see
  // folder_notification.h); otherwise as notificationOpen.
  void closingNotificationOpen(const std::string& message,
                               const std::vector<std::filesystem::path>& folders) override;

 private:
  // The session bus connection and the server's capabilities, found out on
  // the first notification and kept for the rest of the process.
  struct Bus;
  std::unique_ptr<Bus> bus_;
};

// `message` as a notification body: invalid UTF-8 replaced, and &, < and >
// escaped when the server interprets markup.
std::string notificationBody(const std::string& message, bool serverHasBodyMarkup);

}  // namespace tovrin
