#include "platform/notification_client.h"

#include <gio/gio.h>

#include <atomic>
#include <mutex>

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
// The server's signals, and only those, are routed to this connection.
constexpr char kSignalRule[] =
    "type='signal',sender='org.freedesktop.Notifications',"
    "path='/org/freedesktop/Notifications',interface='org.freedesktop.Notifications'";
constexpr char kFileManager[] = "org.freedesktop.FileManager1";
constexpr char kFileManagerPath[] = "/org/freedesktop/FileManager1";


GVariant* hintValue(const NotificationClient::Hint& hint) {
  if (const auto* text = std::get_if<std::string>(&hint.value)) {
    return g_variant_new_string(text->c_str());
  }
  if (const auto* flag = std::get_if<bool>(&hint.value)) return g_variant_new_boolean(*flag);
  return g_variant_new_int32(std::get<std::int32_t>(hint.value));
}

GVariant* notifyParameters(const NotificationClient::Notification& n) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const auto& [key, label] : n.actions) {
    g_variant_builder_add(&actions, "s", key.c_str());
    g_variant_builder_add(&actions, "s", label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  for (const auto& hint : n.hints) {
    g_variant_builder_add(&hints, "{sv}", hint.name.c_str(), hintValue(hint));
  }
  return g_variant_new("(susss@as@a{sv}i)", kAppName, n.replacesId, "", kTitle, n.body.c_str(),
                       g_variant_builder_end(&actions), g_variant_builder_end(&hints),
                       n.expireTimeout);
}

// The event a signal of the server stands for; nothing for any other
// message, a signal of the wrong form, or one not sent by `server`, the
// unique name of the server's connection: any client may send a signal to
// this connection alone, but only the server's own are the user's clicks.
std::optional<NotificationClient::Event> eventOf(GDBusMessage* message,
                                                 const std::string& server) {
  using Kind = NotificationClient::Event::Kind;
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL ||
      server.empty() || g_strcmp0(g_dbus_message_get_sender(message), server.c_str()) != 0 ||
      g_strcmp0(g_dbus_message_get_interface(message), kInterface) != 0 ||
      g_strcmp0(g_dbus_message_get_path(message), kObjectPath) != 0) {
    return std::nullopt;
  }
  const gchar* member = g_dbus_message_get_member(message);
  GVariant* body = g_dbus_message_get_body(message);
  if (body == nullptr) return std::nullopt;
  NotificationClient::Event event{Kind::closed, 0, {}};
  if (g_strcmp0(member, "NotificationClosed") == 0 &&
      g_variant_is_of_type(body, G_VARIANT_TYPE("(uu)"))) {
    guint32 reason = 0;
    g_variant_get(body, "(uu)", &event.id, &reason);
    return event;
  }
  const bool action = g_strcmp0(member, "ActionInvoked") == 0;
  if (!action && g_strcmp0(member, "ActivationToken") != 0) return std::nullopt;
  if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(us)"))) return std::nullopt;
  const gchar* text = nullptr;
  g_variant_get(body, "(u&s)", &event.id, &text);
  event.kind = action ? Kind::actionInvoked : Kind::activationToken;
  event.text = text;
  return event;
}

// What the filter hears for: the listener, and the server it hears.
struct Hearing {
  NotificationClient::Listener listener;
  std::string server;  // the unique name owning the server's name
};

// Runs on the connection's worker thread for every message that comes in;
// it only reads them.
GDBusMessage* onMessage(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                        gpointer data) {
  if (!incoming) return message;
  const Hearing& hearing = *static_cast<Hearing*>(data);
  if (const auto event = eventOf(message, hearing.server)) hearing.listener(*event);
  return message;
}

void onConnectionClosed(GDBusConnection*, gboolean, GError*, gpointer data) {
  (*static_cast<NotificationClient::Listener*>(data))(
      {NotificationClient::Event::Kind::busClosed, 0, {}});
}

void deleteHearing(gpointer data) { delete static_cast<Hearing*>(data); }

}  // namespace

struct NotificationClient::Connection {
  explicit Connection(SessionBus& bus) : bus(bus) {}

  SessionBus& bus;
  std::mutex mutex;  // guards the capabilities
  bool probed = false;
  std::optional<Capabilities> capabilities;
  // Once set, nothing more is sent: the server let a call time out or
  // could not be asked.
  std::atomic<bool> gaveUp = false;
  guint filterId = 0;
  gulong closedHandler = 0;
  Listener* closedListener = nullptr;

  // The bus outlives this client: what the client added to it goes.
  ~Connection() {
    GDBusConnection* connection = bus.connection();
    if (connection != nullptr) {
      if (filterId != 0) g_dbus_connection_remove_filter(connection, filterId);
      if (closedHandler != 0) g_signal_handler_disconnect(connection, closedHandler);
    }
    delete closedListener;
  }

  // The bus's connection, unless the server is given up.
  GDBusConnection* get() { return gaveUp ? nullptr : bus.connection(); }

  // Calls one method; the reply, or null on any failure (no server,
  // time-out, wrong reply type). Takes `parameters`. A time-out gives the
  // server up.
  GVariant* call(const char* service, const char* path, const char* interface,
                 const char* method, GVariant* parameters, const char* replyType,
                 int timeoutMs = kCallTimeoutMs, GCancellable* cancellable = nullptr) {
    GDBusConnection* connection = get();
    if (connection == nullptr) {
      if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
      return nullptr;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, service, path, interface, method, parameters,
        replyType != nullptr ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE,
        timeoutMs, cancellable, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) &&
        g_strcmp0(service, kService) == 0) {
      gaveUp = true;
    }
    g_clear_error(&error);
    return reply;
  }

  GVariant* callServer(const char* method, GVariant* parameters, const char* replyType,
                       GCancellable* cancellable = nullptr) {
    return call(kService, kObjectPath, kInterface, method, parameters, replyType,
                kCallTimeoutMs, cancellable);
  }

  // Sends one call to the server that asks for no answer, and returns once
  // it is written to the bus (a process about to end must not lose it).
  void sendToServer(const char* method, GVariant* parameters) {
    GDBusConnection* connection = get();
    if (connection == nullptr) {
      g_variant_unref(g_variant_ref_sink(parameters));
      return;
    }
    g_dbus_connection_call(connection, kService, kObjectPath, kInterface, method, parameters,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    bus.flush();
  }

  // The unique name of the connection that owns the server's name; empty
  // when none does.
  std::string serverOwner() {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kService),
                           "(s)");
    if (reply == nullptr) return "";
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string result = owner;
    g_variant_unref(reply);
    return result;
  }
};

NotificationClient::NotificationClient(SessionBus& bus)
    : bus_(std::make_unique<Connection>(bus)) {}
NotificationClient::~NotificationClient() = default;

bool NotificationClient::reachable() const { return bus_->get() != nullptr; }

// A bus without a notification server, or with one that does not answer,
// is given up for the rest of the process, so each later message costs
// nothing rather than another time-out.
std::optional<NotificationClient::Capabilities> NotificationClient::capabilities() {
  {
    std::lock_guard lock(bus_->mutex);
    if (bus_->probed) return bus_->gaveUp ? std::nullopt : bus_->capabilities;
  }
  GVariant* reply = bus_->callServer("GetCapabilities", nullptr, "(as)");
  std::lock_guard lock(bus_->mutex);
  if (bus_->probed) return bus_->capabilities;
  bus_->probed = true;
  if (reply == nullptr) {
    bus_->gaveUp = true;
    return std::nullopt;
  }
  Capabilities found;
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  g_variant_get(reply, "(as)", &iter);
  while (g_variant_iter_loop(iter, "&s", &name)) {
    const std::string_view capability = name;
    found.body = found.body || capability == "body";
    found.bodyMarkup = found.bodyMarkup || capability == "body-markup";
    found.actions = found.actions || capability == "actions";
  }
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  bus_->capabilities = found;
  return found;
}

std::uint32_t NotificationClient::notify(const Notification& notification,
                                         std::stop_token stop) {
  GCancellable* cancellable = g_cancellable_new();
  GVariant* reply;
  {
    std::stop_callback cancel(stop, [cancellable] { g_cancellable_cancel(cancellable); });
    reply = bus_->callServer("Notify", notifyParameters(notification), "(u)", cancellable);
  }
  g_object_unref(cancellable);
  if (reply == nullptr) return 0;
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  return id;
}

void NotificationClient::redraw(const Notification& notification) {
  bus_->sendToServer("Notify", notifyParameters(notification));
}

void NotificationClient::close(std::uint32_t id) {
  if (id == 0) return;
  bus_->sendToServer("CloseNotification", g_variant_new("(u)", id));
}

void NotificationClient::listen(Listener listener) {
  GDBusConnection* bus = bus_->get();
  if (bus == nullptr || bus_->filterId != 0) return;
  // Asked before the filter is added, which reads it from the connection's
  // own thread.
  std::string server = bus_->serverOwner();
  bus_->closedListener = new Listener(listener);
  bus_->closedHandler = g_signal_connect(bus, "closed", G_CALLBACK(onConnectionClosed),
                                         bus_->closedListener);
  // The filter first, so that no signal routed after the match is missed.
  bus_->filterId = g_dbus_connection_add_filter(
      bus, onMessage, new Hearing{std::move(listener), std::move(server)}, deleteHearing);
  GVariant* reply = bus_->call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "AddMatch",
                               g_variant_new("(s)", kSignalRule), nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

bool NotificationClient::showFolders(const std::vector<std::string>& uris,
                                     const std::string& token, int timeoutMs, bool items) {
  const char* method = items ? "ShowItems" : "ShowFolders";
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const std::string& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
  GVariant* reply = bus_->call(kFileManager, kFileManagerPath, kFileManager, method,
                               g_variant_new("(ass)", &list, token.c_str()), nullptr, timeoutMs);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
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
