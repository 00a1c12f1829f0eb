#include "platform/notifier.h"

#include "platform/folder_notification.h"
#include "platform/progress_notification.h"
#include "text/safe_text.h"

namespace tovrin {

DesktopNotifier::DesktopNotifier(SessionBus& bus) : client_(bus) {}
DesktopNotifier::~DesktopNotifier() { progressClose(); }

void DesktopNotifier::notificationOpen(const std::string& rawMessage) {
  // The capabilities are asked once; a server that cannot be asked is
  // given up, and then nothing is sent.
  const auto capabilities = client_.capabilities();
  if (!capabilities) return;
  // No password and no control character from a URL reaches the screen.
  const std::string message = displayText(rawMessage, /*keepLineFeeds=*/true);
  NotificationClient::Notification notification;
  notification.body = notificationBody(message, capabilities->bodyMarkup);
  client_.notify(notification);
}

void DesktopNotifier::closingNotificationOpen(const std::string& rawMessage,
                                              const std::vector<std::filesystem::path>& folders) {
  progressClose();
  if (!folders.empty()) {
    const auto capabilities = client_.capabilities();
    if (capabilities && capabilities->actions) {
      const std::string message = displayText(rawMessage, /*keepLineFeeds=*/true);
      if (postFolderNotification(notificationBody(message, capabilities->bodyMarkup), folders)) {
        return;
      }
    }
  }
  notificationOpen(rawMessage);
}

ProgressListener* DesktopNotifier::progressShow(std::function<void()> onStop) {
  progress_ = std::make_unique<ProgressNotification>(client_, std::move(onStop));
  return progress_.get();
}

void DesktopNotifier::progressClose() {
  if (progress_) progress_->close();
}

}  // namespace tovrin
