// A Notifier that keeps every message, for tests.
#pragma once

#include <string>
#include <vector>

#include "platform/notifier.h"

namespace tovrin {

class RecordingNotifier : public Notifier {
 public:
  void notificationOpen(const std::string& message) override { messages.push_back(message); }
  std::vector<std::string> messages;
};

}  // namespace tovrin
