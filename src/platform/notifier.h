// Desktop notifications with the fixed title "Tovrin". The interface is the
// seam tests use to record what the user would see.
#pragma once

#include <string>

namespace tovrin {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows `message` and returns once it has been handed over. Never fails
  // towards the caller.
  virtual void notificationOpen(const std::string& message) = 0;
};

// The desktop's own notification service: osascript where /usr/bin/osascript
// exists, else org.freedesktop.Notifications on the session bus. Silent
// when neither can be reached.
class DesktopNotifier : public Notifier {
 public:
  void notificationOpen(const std::string& message) override;
};

// The AppleScript command that shows `message` titled "Tovrin".
std::string osascriptNotificationScript(const std::string& message);

// `message` as a notification body: invalid UTF-8 replaced, and &, < and >
// escaped when the server interprets markup.
std::string notificationBody(const std::string& message, bool serverHasBodyMarkup);

}  // namespace tovrin
