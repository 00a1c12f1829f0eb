#include "platform/notifier.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/folder_notification.h"
#include "platform/session_bus.h"
#include "text/safe_text.h"
#include "text/text.h"

namespace tovrin {
namespace {

constexpr char kTitle[] = "Tovrin";
constexpr char kAppName[] = "tovrin";
// A notification server that does not answer must not hold up the run.
constexpr int kCallTimeoutMs = 5000;

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kObjectPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

// The session bus named by the environment. When none is named, only the
// bus the user's session manager already runs; never one started for us.
std::optional<std::string> sessionBusAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return address;
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  if (runtimeDir == nullptr || *runtimeDir == '\0') return std::nullopt;
  std::string socketPath = std::string(runtimeDir) + "/bus";
  struct stat status;
  if (::stat(socketPath.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
  gchar* escaped = g_dbus_address_escape_value(socketPath.c_str());
  std::string result = std::string("unix:path=") + escaped;
  g_free(escaped);
  return result;
}

// Cancels `cancellable` unless disarmed within `limit`: bounds a blocking
// GIO call that has no time-out of its own.
class CancelTimer {
 public:
  CancelTimer(GCancellable* cancellable, std::chrono::milliseconds limit)
      : thread_([this, cancellable, limit] {
          std::unique_lock lock(mutex_);
          if (!disarmed_.wait_for(lock, limit, [this] { return done_; })) {
            g_cancellable_cancel(cancellable);
          }
        }) {}
  ~CancelTimer() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    disarmed_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable disarmed_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace

// Connecting authenticates and says Hello; a bus that accepts the
// connection but never answers must not hang the run either.
GDBusConnection* connectToSessionBus() {
  auto address = sessionBusAddress();
  if (!address) return nullptr;
  GCancellable* cancellable = g_cancellable_new();
  GError* error = nullptr;
  GDBusConnection* connection;
  {
    CancelTimer timer(cancellable, std::chrono::milliseconds(kCallTimeoutMs));
    connection = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, &error);
  }
  g_clear_error(&error);
  g_object_unref(cancellable);
  return connection;
}

namespace {

// Calls one method of the notification server; the reply, or null on any
// failure (no server, time-out, wrong reply type). Takes `parameters`.
// `timedOut`, when given, says whether the server let the time-out pass.
GVariant* callServer(GDBusConnection* connection, const char* method, GVariant* parameters,
                     const char* replyType, bool* timedOut = nullptr) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, kService, kObjectPath, kInterface, method, parameters, G_VARIANT_TYPE(replyType),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (timedOut != nullptr) *timedOut = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  g_clear_error(&error);
  return reply;
}

// The server's capability names, or nothing when it cannot be asked.
std::optional<std::vector<std::string>> serverCapabilities(GDBusConnection* connection) {
  GVariant* reply = callServer(connection, "GetCapabilities", nullptr, "(as)");
  if (reply == nullptr) return std::nullopt;
  std::vector<std::string> capabilities;
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  g_variant_get(reply, "(as)", &iter);
  while (g_variant_iter_loop(iter, "&s", &name)) capabilities.emplace_back(name);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return capabilities;
}

}  // namespace

struct DesktopNotifier::Bus {
  bool probed = false;
  GDBusConnection* connection = nullptr;  // null: no bus or no server
  bool hasBodyMarkup = false;
  bool hasActions = false;

  ~Bus() {
    if (connection != nullptr) g_object_unref(connection);
  }

  // Connects and asks for the capabilities once. A bus without a
  // notification server, or with one that does not answer, is given up for
  // the rest of the process, so each later message costs nothing rather
  // than another time-out.
  void probe() {
    if (probed) return;
    probed = true;
    connection = connectToSessionBus();
    if (connection == nullptr) return;
    auto capabilities = serverCapabilities(connection);
    if (!capabilities) {
      giveUp();
      return;
    }
    for (const auto& name : *capabilities) {
      hasBodyMarkup = hasBodyMarkup || name == "body-markup";
      hasActions = hasActions || name == "actions";
    }
  }

  void notify(const std::string& message) {
    probe();
    if (connection == nullptr) return;
    std::string body = notificationBody(message, hasBodyMarkup);
    GVariant* parameters =
        g_variant_new("(susss@as@a{sv}i)", kAppName, 0u, "", kTitle, body.c_str(),
                      g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0),
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1);
    bool timedOut = false;
    GVariant* reply = callServer(connection, "Notify", parameters, "(u)", &timedOut);
    if (reply != nullptr) g_variant_unref(reply);
    // A server that let one notification time out is not asked again: it
    // would cost every later message the whole time-out.
    if (timedOut) giveUp();
  }

  void giveUp() {
    g_object_unref(connection);
    connection = nullptr;
  }
};

DesktopNotifier::DesktopNotifier() : bus_(std::make_unique<Bus>()) {}
DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::notificationOpen(const std::string& rawMessage) {
  // No password and no control character from a URL reaches the screen.
  const std::string message = displayText(rawMessage, /*keepLineFeeds=*/true);
  bus_->notify(message);
}

void DesktopNotifier::closingNotificationOpen(const std::string& rawMessage,
                                              const std::vector<std::filesystem::path>& folders) {
  if (!folders.empty()) {
    bus_->probe();
    if (bus_->connection != nullptr && bus_->hasActions) {
      const std::string message = displayText(rawMessage, /*keepLineFeeds=*/true);
      if (postFolderNotification(notificationBody(message, bus_->hasBodyMarkup), folders)) return;
    }
  }
  notificationOpen(rawMessage);
}

std::string notificationBody(const std::string& message, bool serverHasBodyMarkup) {
  std::string valid = replaceInvalidUtf8(message);
  if (!serverHasBodyMarkup) return valid;
  std::string body;
  for (char c : valid) {
    switch (c) {
      case '&':
        body += "&amp;";
        break;
      case '<':
        body += "&lt;";
        break;
      case '>':
        body += "&gt;";
        break;
      default:
        body += c;
    }
  }
  return body;
}

}  // namespace tovrin
