// Posts each argument, in order, as one desktop notification through the
// tool's own notifier, so the end-to-end tests can check what reaches the
// notification server.
#include "platform/notifier.h"

int main(int argc, char** argv) {
  tovrin::SessionBus bus;
  tovrin::DesktopNotifier notifier(bus);
  for (int i = 1; i < argc; ++i) notifier.notificationOpen(argv[i]);
  return 0;
}
