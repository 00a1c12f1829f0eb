"""A recording notification server that answers progress redraws late.

Owns org.freedesktop.Notifications on the bus named by
DBUS_SESSION_BUS_ADDRESS. A Notify whose hints say category "transfer"
(a progress notification) is answered --delay seconds after it came in,
without holding up any other call; every other call is answered at once.
Each call is appended to the --record file as one JSON line:
{"at": CLOCK_MONOTONIC seconds, "sender": unique name, "method": name,
"args": [...]}. Prints "ready" once the name is owned.

The test drives it on the interface test.SlowNotifications.Control of the
same object: Invoke(u id, s action) emits ActionInvoked from the server's
own connection, as a click on a button would.
"""

import argparse
import json
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
CONTROL = "test.SlowNotifications.Control"


def plain(value):
    """A D-Bus value as JSON takes it."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (int, float)):
        return value if isinstance(value, float) else int(value)
    return str(value)


class SlowServer(dbus.service.Object):
    def __init__(self, bus, record, delay, capabilities):
        super().__init__(bus, PATH)
        self.record_file = record
        self.delay = delay
        self.capabilities = capabilities
        self.next_id = 1

    def record(self, sender, method, args):
        with open(self.record_file, "a", encoding="utf-8") as out:
            out.write(json.dumps({"at": time.monotonic(), "sender": str(sender),
                                  "method": method, "args": plain(list(args))}) + "\n")

    @dbus.service.method(NAME, in_signature="", out_signature="as", sender_keyword="sender")
    def GetCapabilities(self, sender=None):
        self.record(sender, "GetCapabilities", [])
        return self.capabilities

    @dbus.service.method(NAME, in_signature="", out_signature="ssss", sender_keyword="sender")
    def GetServerInformation(self, sender=None):
        return ("slow", "tests", "1.0", "1.2")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u",
                         sender_keyword="sender", async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout,
               reply, error, sender=None):
        self.record(sender, "Notify",
                    [app_name, replaces_id, icon, summary, body, actions, hints, timeout])
        if replaces_id:
            notification_id = int(replaces_id)
        else:
            notification_id = self.next_id
            self.next_id += 1
        if str(hints.get("category", "")) != "transfer":
            reply(dbus.UInt32(notification_id))
            return

        def answer():
            reply(dbus.UInt32(notification_id))
            return False
        GLib.timeout_add(int(self.delay * 1000), answer)

    @dbus.service.method(NAME, in_signature="u", out_signature="", sender_keyword="sender")
    def CloseNotification(self, notification_id, sender=None):
        self.record(sender, "CloseNotification", [notification_id])
        self.NotificationClosed(notification_id, 3)

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, notification_id, action):
        pass

    @dbus.service.method(CONTROL, in_signature="us", out_signature="")
    def Invoke(self, notification_id, action):
        self.ActionInvoked(notification_id, action)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--delay", type=float, default=4.0)
    parser.add_argument("--capabilities", default="body actions")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus)
    server = SlowServer(bus, args.record, args.delay, args.capabilities.split())
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, server


if __name__ == "__main__":
    sys.exit(main())
