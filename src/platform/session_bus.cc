#include "platform/session_bus.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace tovrin {
namespace {

// A bus that does not answer must not hold up the run.
constexpr std::chrono::milliseconds kLimit(5000);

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

// Connecting authenticates and says Hello; a bus that accepts the
// connection but never answers must not hang the run either.
GDBusConnection* connectTo(const std::string& address) {
  GCancellable* cancellable = g_cancellable_new();
  GError* error = nullptr;
  GDBusConnection* connection;
  {
    CancelTimer timer(cancellable, kLimit);
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, &error);
  }
  g_clear_error(&error);
  g_object_unref(cancellable);
  if (connection != nullptr) g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

}  // namespace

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

struct SessionBus::State {
  std::function<std::optional<std::string>()> address;
  std::mutex mutex;  // guards the first connection
  bool connected = false;
  GDBusConnection* connection = nullptr;  // null: no bus
};

SessionBus::SessionBus(std::function<std::optional<std::string>()> address)
    : state_(std::make_unique<State>()) {
  state_->address = std::move(address);
}

SessionBus::~SessionBus() {
  if (state_->connection != nullptr) g_object_unref(state_->connection);
}

GDBusConnection* SessionBus::connection() {
  std::lock_guard lock(state_->mutex);
  if (!state_->connected) {
    state_->connected = true;
    if (const std::optional<std::string> address = state_->address()) {
      state_->connection = connectTo(*address);
    }
  }
  return state_->connection;
}

void SessionBus::flush() {
  GDBusConnection* bus = connection();
  if (bus == nullptr) return;
  GCancellable* cancellable = g_cancellable_new();
  {
    CancelTimer timer(cancellable, kLimit);
    g_dbus_connection_flush_sync(bus, cancellable, nullptr);
  }
  g_object_unref(cancellable);
}

}  // namespace tovrin
