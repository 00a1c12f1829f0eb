"""The run's end never waits for the progress notification: with a
notification server that answers each progress redraw 4 s late
(tests/support/slow_notification_server.py), the stop button, SIGTERM and
the normal end each finish within 2 s, the notification taken away behind
the redraw still unanswered. Only the server's own connection can press the
stop button."""

import json
import signal
import subprocess
import time

import pytest

from conftest import (
    ALL_DONE, PYTHON, SOURCE_DIR, STARTED, HttpServer, Sandbox, finish, read_queue, run_config,
    stop, wait_until)
from test_progress_notification import png

STOPPED = "ダウンロードを中止しました。次回の実行で続きから再開します。"
LATE = 4.0  # seconds the server waits before answering a progress Notify
PROMISE = 2.0  # seconds within which a run ends, however late the server is
PAGES = 40
PROGRESS_ID = 2  # the server numbers its notifications: the start notification is 1
NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
CONTROL = "test.SlowNotifications.Control"


class SlowNotifications:
    """The slow server on `bus`, and what it was sent."""

    def __init__(self, bus, work_dir):
        import dbus

        self.record = work_dir / "slow_notifications.jsonl"
        self.record.touch()
        self.process = subprocess.Popen(
            [PYTHON, str(SOURCE_DIR / "tests" / "support" / "slow_notification_server.py"),
             "--record", str(self.record), "--delay", str(LATE)],
            env={"PATH": "/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS": bus.address},
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if self.process.stdout.readline().strip() != "ready":
            stop(self.process)
            pytest.fail("slow_notification_server.py did not start")
        self.bus = dbus.bus.BusConnection(bus.address)
        wait_until(lambda: self.bus.name_has_owner(NAME), 20, "the slow server")

    def calls(self, method=None):
        calls = [json.loads(line) for line in self.record.read_text().splitlines()]
        return [c for c in calls if method is None or c["method"] == method]

    def progress(self):
        """The progress notification's Notify calls, oldest first."""
        return [c for c in self.calls("Notify") if c["args"][6].get("category") == "transfer"]

    def bodies(self):
        return [c["args"][4] for c in self.calls("Notify")
                if c["args"][6].get("category") != "transfer"]

    def press(self, notification_id, action):
        """The user clicks a button: ActionInvoked from the server's connection."""
        import dbus
        dbus.Interface(self.bus.get_object(NAME, PATH), CONTROL).Invoke(
            dbus.UInt32(notification_id), action)

    def stop(self):
        self.bus.close()
        stop(self.process)


@pytest.fixture
def slow_notifications(session_bus, tmp_path):
    server = SlowNotifications(session_bus, tmp_path)
    yield server
    server.stop()


@pytest.fixture
def page_server(tmp_path):
    (tmp_path / "pages").mkdir()
    server = HttpServer(tmp_path / "pages-www", tmp_path / "pages", ["--delay", "0.12"])
    yield server
    server.stop()


@pytest.fixture
def run(tmp_path, tovrin_binary, xvfb, session_bus, slow_notifications, page_server):
    """A sandbox on the slow server, and the address of a series of PAGES
    pages whose last page (p001) is answered once `release` exists."""
    (tmp_path / "run").mkdir()
    sandbox = Sandbox(tmp_path / "run", tovrin_binary, xvfb, session_bus, None)
    config = run_config(sandbox)
    config["downloader"]["parallelRequests"] = 1  # one request at a time: a steady pace
    config["downloadTarget"]["exts"] = ["webp", "png"]
    sandbox.write_config(config)
    folder = page_server.root / "a"
    folder.mkdir(parents=True)
    for n in range(1, PAGES + 1):
        (folder / f"p{n:03}.png").write_bytes(png(n))
    release = tmp_path / "release"
    page_server.set_script({"/a/p001.png": {"until": str(release)}})
    return sandbox, page_server.url(f"a/p{PAGES:03}.png"), release


def shows_the_last_page(call):
    return call["args"][4].split("\n")[1].startswith("番号 1 ")


def start_until_a_redraw_is_unanswered(sandbox, address, server):
    """Starts the run and returns it once the progress notification, drawn
    and answered once, has been redrawn showing the last page (whose own
    answer is held): that redraw's answer is now 4 s away."""
    process = sandbox.start(args=[address])
    try:
        wait_until(lambda: any(shows_the_last_page(c) for c in server.progress()[1:]), 60,
                   "the redraw of the last page")
    except BaseException:
        process.kill()
        process.communicate()
        raise
    return process


def assert_closed_behind_the_redraw(server, ended):
    """The progress notification was taken away once, after its last redraw,
    while the redraw of the last page was still unanswered."""
    calls = server.calls()
    progress = [c for c in calls if c in server.progress()]
    [closed] = [i for i, c in enumerate(calls)
                if c["method"] == "CloseNotification" and c["args"] == [PROGRESS_ID]]
    assert all(c in calls[:closed] for c in progress)
    assert all(c["args"][1] == PROGRESS_ID for c in progress[1:])
    unanswered = next(c for c in progress[1:] if shows_the_last_page(c))
    assert unanswered["at"] + LATE > ended


def test_the_normal_end_does_not_wait_for_a_redraw(run, slow_notifications):
    sandbox, address, release = run
    process = start_until_a_redraw_is_unanswered(sandbox, address, slow_notifications)
    released = time.monotonic()
    release.touch()
    result = finish(sandbox, process, started=released)
    ended = time.monotonic()

    assert result.exit_code == 0, result.stderr
    assert result.duration < PROMISE, result.duration
    assert slow_notifications.bodies() == [STARTED, ALL_DONE]
    assert_closed_behind_the_redraw(slow_notifications, ended)
    # The bar was full before the notification went away.
    last = slow_notifications.progress()[-1]["args"]
    assert last[6]["value"] == 100
    assert last[4].startswith(f"p{PAGES:03}.png\n")


@pytest.mark.parametrize("how", ["stop button", "SIGTERM"])
def test_a_stop_does_not_wait_for_a_redraw(run, slow_notifications, how):
    sandbox, address, release = run
    process = start_until_a_redraw_is_unanswered(sandbox, address, slow_notifications)
    stopped = time.monotonic()
    if how == "stop button":
        slow_notifications.press(PROGRESS_ID, "stop")
    else:
        process.send_signal(signal.SIGTERM)
    result = finish(sandbox, process, started=stopped)
    ended = time.monotonic()

    assert result.exit_code == -signal.SIGTERM, result.stderr
    assert result.duration < PROMISE, result.duration
    # Stopped from the desktop, the run says so; a signal's sender sees it end.
    expected = [STARTED, STOPPED] if how == "stop button" else [STARTED]
    assert slow_notifications.bodies() == expected
    assert_closed_behind_the_redraw(slow_notifications, ended)
    assert read_queue(sandbox)["webImgUrls"] == [address]


def send_stop_from(bus, destination):
    """ActionInvoked(PROGRESS_ID, "stop") sent by `bus`'s own connection to
    `destination` alone, as any client of the bus may."""
    import dbus
    import dbus.lowlevel
    message = dbus.lowlevel.SignalMessage(PATH, NAME, "ActionInvoked")
    message.append(dbus.UInt32(PROGRESS_ID), "stop", signature="us")
    message.set_destination(destination)
    bus.send_message(message)
    bus.flush()


def test_only_the_server_can_press_stop(run, slow_notifications, session_bus):
    import dbus
    sandbox, address, release = run
    process = start_until_a_redraw_is_unanswered(sandbox, address, slow_notifications)
    try:
        [run_name] = {c["sender"] for c in slow_notifications.calls("Notify")}
        other = dbus.bus.BusConnection(session_bus.address)
        try:
            send_stop_from(other, run_name)
        finally:
            other.close()
        time.sleep(1.5)
        assert process.poll() is None, "a stop from another connection was taken"
        release.touch()
        result = finish(sandbox, process)
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()

    # The run went on to its end as if nothing had been sent.
    assert result.exit_code == 0, result.stderr
    assert slow_notifications.bodies() == [STARTED, ALL_DONE]
    assert read_queue(sandbox)["webImgUrls"] == []
