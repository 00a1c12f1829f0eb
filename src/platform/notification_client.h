// The desktop's notification service, org.freedesktop.Notifications on the
// user's session bus: one connection that posts, redraws and closes
// notifications, knows the server's capabilities, and hears the server's
// signals about them. The run's notifier and the closing notification's
// waiter both talk to the server through it, and only through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/session_bus.h"

namespace tovrin {

class NotificationClient {
 public:
  struct Capabilities {
    bool body = false;
    bool bodyMarkup = false;
    bool actions = false;
  };

  // One entry of a notification's hints: a string, a boolean or an int32.
  struct Hint {
    std::string name;
    std::variant<std::string, bool, std::int32_t> value;
  };

  struct Notification {
    std::string body;  // as the server takes it (see notificationBody)
    // Action keys and their labels, in the order shown.
    std::vector<std::pair<std::string, std::string>> actions;
    std::vector<Hint> hints;
    std::uint32_t replacesId = 0;  // 0: a new notification
    std::int32_t expireTimeout = -1;  // milliseconds; -1 the server's choice, 0 never
  };

  // What the server says about a notification, or that the bus went away.
  struct Event {
    enum class Kind { actionInvoked, closed, activationToken, busClosed };
    Kind kind;
    std::uint32_t id = 0;
    std::string text;  // the action key or the activation token
  };
  // Called on the connection's own thread, never on the caller's (the end
  // of the connection: in the main loop of the thread that made the
  // client, when it runs one). It must only hand the event on, and must
  // not call the client.
  using Listener = std::function<void(const Event&)>;

  // Talks over `bus`, which outlives the client; without a bus the client
  // stays silent.
  explicit NotificationClient(SessionBus& bus);
  ~NotificationClient();
  NotificationClient(const NotificationClient&) = delete;
  NotificationClient& operator=(const NotificationClient&) = delete;

  // Whether there is a bus and the server has not been given up.
  bool reachable() const;
  // The server's capabilities, asked once; nothing when the server cannot
  // be asked (it is then given up for the rest of the process).
  std::optional<Capabilities> capabilities();

  // Posts or redraws a notification; its id, or 0 when the server gave
  // none. Each call waits at most 5 s; a server that lets one call time
  // out is given up, so it costs the process one time-out. A stop request
  // on `stop` ends the wait at once (0): the message, once sent, stays sent.
  // Safe from any thread.
  std::uint32_t notify(const Notification& notification, std::stop_token stop = {});
  // Redraws a notification without waiting for the server's answer.
  void redraw(const Notification& notification);
  // Takes a notification off the screen without waiting for the server:
  // the request goes out behind every message sent before it on this
  // connection, so a redraw still unanswered cannot bring it back.
  void close(std::uint32_t id);

  // From now on the server's ActionInvoked, NotificationClosed and
  // ActivationToken signals, and the end of the connection, go to
  // `listener`. Only signals sent by the connection that owns the server's
  // name count: another client of the bus cannot press a button. Listening costs no polling: the signals are taken as the
  // connection's thread reads them. Call at most once, before the first
  // notify whose answer matters.
  void listen(Listener listener);

  // Asks the desktop's file manager on the same bus to show `uris`
  // (org.freedesktop.FileManager1.ShowFolders, or ShowItems for files,
  // which it shows selected in their folders; with the activation token
  // `token`), waiting up to `timeoutMs`; whether it answered.
  bool showFolders(const std::vector<std::string>& uris, const std::string& token,
                   int timeoutMs, bool items = false);

 private:
  struct Connection;
  std::unique_ptr<Connection> bus_;
};

// `message` as a notification body: invalid UTF-8 replaced, and &, < and >
// escaped when the server interprets markup.
std::string notificationBody(const std::string& message, bool serverHasBodyMarkup);

}  // namespace tovrin
