// The user's session bus, connected to without ever starting one, within
// a bounded time.
#pragma once

#include <gio/gio.h>

namespace tovrin {

// A new connection to the session bus the environment names, or null when
// there is none or it does not answer within 5 s. The caller owns it.
GDBusConnection* connectToSessionBus();

}  // namespace tovrin
