"""A notification server that takes calls and never replies to Notify.

Owns org.freedesktop.Notifications on the bus named by
DBUS_SESSION_BUS_ADDRESS. GetCapabilities is answered (["body"]) unless
--silent-capabilities is given; Notify calls are counted, one line per call
on standard output ("Notify"), and left without a reply. Prints "ready" once
the name is owned.
"""

import argparse
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class SilentServer(dbus.service.Object):
    def __init__(self, bus, answer_capabilities):
        super().__init__(bus, PATH)
        self.answer_capabilities = answer_capabilities
        self.pending = []  # kept, so the calls are never answered nor dropped

    @dbus.service.method(NAME, in_signature="", out_signature="as",
                         async_callbacks=("reply", "error"))
    def GetCapabilities(self, reply, error):
        print("GetCapabilities", flush=True)
        if self.answer_capabilities:
            reply(["body"])
        else:
            self.pending.append(reply)

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout,
               reply, error):
        print("Notify", flush=True)
        self.pending.append(reply)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--silent-capabilities", action="store_true")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus)
    server = SilentServer(bus, not args.silent_capabilities)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, server


if __name__ == "__main__":
    sys.exit(main())
