// The user's session bus: one connection per process, made on first use
// and shared by every client of the bus (the notifications, the closing
// notification's waiter, the keyring look-up). The connection is GIO's;
// only the files that speak D-Bus through GIO look inside the handle.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

// GIO's connection type, left incomplete here.
typedef struct _GDBusConnection GDBusConnection;

namespace tovrin {

// The address of the session bus the environment names. When none is
// named, only the bus the user's session manager already runs; never one
// started for us.
std::optional<std::string> sessionBusAddress();

class SessionBus {
 public:
  // `address` is asked once, on first use; nothing means no bus.
  explicit SessionBus(std::function<std::optional<std::string>()> address = sessionBusAddress);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // The connection, connected on first use (bounded by 5 s); null without
  // a bus. The connection stays when the bus closes it: the process goes
  // on without it. Safe from any thread.
  GDBusConnection* connection();

  // Returns once every message sent so far is written to the bus (a
  // process about to end must not lose one); a bus that takes nothing for
  // 5 s is not waited for longer.
  void flush();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovrin
