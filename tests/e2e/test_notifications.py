"""What the desktop notifier hands to the notification server."""

import socket
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from conftest import (PYTHON, SERIES_DONE, SOURCE_DIR, STATUS, Sandbox, folder_contents,
                      messages, serve_series, series_folders, stop, wait_until)

TRICKY = 'a & b < c > d "quoted" \\ back\\slash\nnext line \'single\' &amp;'


def post(notify_probe, session_bus, *messages, env=None, timeout=60):
    run_env = {"PATH": "/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS": session_bus.address,
               "XDG_RUNTIME_DIR": str(session_bus.runtime_dir)}
    run_env.update(env or {})
    run_env = {k: v for k, v in run_env.items() if v is not None}
    return subprocess.run([str(notify_probe), *messages], env=run_env, timeout=timeout,
                          capture_output=True)


@pytest.mark.notification_capabilities("body body-markup")
def test_markup_server_gets_the_text_escaped_once(notify_probe, session_bus, notification_daemon):
    assert post(notify_probe, session_bus, TRICKY).returncode == 0
    [sent] = notification_daemon.notifications()
    assert sent.body == ('a &amp; b &lt; c &gt; d "quoted" \\ back\\slash\n'
                         'next line \'single\' &amp;amp;')
    assert (sent.app_name, sent.replaces_id, sent.app_icon, sent.summary) == (
        "tovrin", 0, "", "Tovrin")
    assert (sent.actions, sent.hints, sent.expire_timeout) == ([], {}, -1)


@pytest.mark.notification_capabilities("body")
def test_plain_server_gets_the_text_unchanged(notify_probe, session_bus, notification_daemon):
    assert post(notify_probe, session_bus, TRICKY).returncode == 0
    assert [n.body for n in notification_daemon.notifications()] == [TRICKY]
    assert [n.summary for n in notification_daemon.notifications()] == ["Tovrin"]


@pytest.mark.notification_capabilities("body")
def test_messages_arrive_in_order_and_capabilities_are_asked_once(
        notify_probe, session_bus, notification_daemon):
    messages = ["ダウンロードを開始します。", "URLの解析でエラー\nhttps://host/a", "全てのダウンロードが完了しました。"]
    assert post(notify_probe, session_bus, *messages).returncode == 0
    assert [n.body for n in notification_daemon.notifications()] == messages
    assert len(notification_daemon.calls("GetCapabilities")) == 1


@pytest.mark.notification_capabilities("body")
def test_invalid_utf8_is_replaced(notify_probe, session_bus, notification_daemon):
    assert post(notify_probe, session_bus, b"bad \xff byte").returncode == 0
    assert [n.body for n in notification_daemon.notifications()] == ["bad \ufffd byte"]


def test_bus_found_through_the_runtime_dir(notify_probe, session_bus, notification_daemon):
    result = post(notify_probe, session_bus, "via XDG_RUNTIME_DIR",
                  env={"DBUS_SESSION_BUS_ADDRESS": None})
    assert result.returncode == 0
    assert [n.body for n in notification_daemon.notifications()] == ["via XDG_RUNTIME_DIR"]


def test_no_bus_is_silent_and_starts_nothing(notify_probe, session_bus, notification_daemon,
                                             tmp_path, xvfb):
    # GLib would autolaunch a bus through dbus-launch; a stand-in records any call.
    fake_bin = tmp_path / "bin"
    fake_bin.mkdir()
    marker = tmp_path / "dbus-launch-called"
    (fake_bin / "dbus-launch").write_text(f"#!/bin/sh\ntouch '{marker}'\nexit 1\n")
    (fake_bin / "dbus-launch").chmod(0o755)
    empty_runtime = tmp_path / "run"
    empty_runtime.mkdir()
    cases = [
        {"DBUS_SESSION_BUS_ADDRESS": f"unix:path={tmp_path}/no-such-socket"},
        {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": str(empty_runtime)},
        {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": None},
    ]
    for env in cases:
        env.update({"PATH": f"{fake_bin}:/usr/bin:/bin", "DISPLAY": xvfb})
        result = post(notify_probe, session_bus, "one", "two", env=env, timeout=30)
        assert result.returncode == 0, env
    assert not marker.exists()
    assert notification_daemon.notifications() == []


def test_bus_without_notification_server_is_silent(notify_probe, session_bus):
    result = post(notify_probe, session_bus, "one", "two", timeout=30)
    assert result.returncode == 0


def test_bus_that_never_answers_does_not_hang(notify_probe, session_bus):
    # A socket that accepts connections but never speaks: connecting to it
    # gives up after a bounded wait, once for the whole process.
    with tempfile.TemporaryDirectory(dir="/tmp") as folder:
        path = Path(folder) / "bus"
        with socket.socket(socket.AF_UNIX) as silent:
            silent.bind(str(path))
            silent.listen(8)
            started = time.monotonic()
            result = post(notify_probe, session_bus, "one", "two", "three",
                          env={"DBUS_SESSION_BUS_ADDRESS": f"unix:path={path}"}, timeout=60)
            assert result.returncode == 0
            assert time.monotonic() - started < 30


# --- A notification server that takes calls and never answers ----------------

NOTIFY_TIMEOUT = 5  # seconds the notifier waits for one reply


class SilentServer:
    """tests/support/silent_notification_server.py on `bus`; counts the
    calls it left unanswered."""

    def __init__(self, bus, work_dir, silent_capabilities=False):
        self.calls_file = Path(work_dir) / "silent_server_calls.txt"
        command = [PYTHON, str(SOURCE_DIR / "tests" / "support" / "silent_notification_server.py")]
        if silent_capabilities:
            command.append("--silent-capabilities")
        self.output = open(self.calls_file, "w")
        self.process = subprocess.Popen(
            command, env={"PATH": "/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS": bus.address},
            stdout=self.output, stderr=subprocess.DEVNULL)
        wait_until(lambda: "ready" in self.calls_file.read_text(), 20, "the silent server")

    def calls(self, method):
        return self.calls_file.read_text().split().count(method)

    def stop(self):
        stop(self.process)
        self.output.close()


@pytest.fixture
def silent_server(session_bus, tmp_path):
    server = SilentServer(session_bus, tmp_path)
    yield server
    server.stop()


def test_a_server_that_never_answers_costs_one_time_out(notify_probe, session_bus, silent_server):
    started = time.monotonic()
    result = post(notify_probe, session_bus, "one", "two", "three", "four", timeout=60)
    elapsed = time.monotonic() - started
    assert result.returncode == 0
    assert silent_server.calls("GetCapabilities") == 1
    assert silent_server.calls("Notify") == 1  # the rest are not sent at all
    assert NOTIFY_TIMEOUT - 0.5 < elapsed < NOTIFY_TIMEOUT + 3


def test_unanswered_capabilities_cost_one_time_out(notify_probe, session_bus, tmp_path):
    server = SilentServer(session_bus, tmp_path, silent_capabilities=True)
    try:
        started = time.monotonic()
        assert post(notify_probe, session_bus, "one", "two", "three").returncode == 0
        assert time.monotonic() - started < NOTIFY_TIMEOUT + 3
        assert (server.calls("GetCapabilities"), server.calls("Notify")) == (1, 0)
    finally:
        server.stop()


def test_a_whole_run_ends_within_one_time_out(tmp_path, tovrin_binary, xvfb, clipboard,
                                              session_bus, silent_server, http_server):
    names = [f"p{n}.jpg" for n in range(1, 9)]
    served = serve_series(http_server, "book", names)
    (tmp_path / "run").mkdir()
    sandbox = Sandbox(tmp_path / "run", tovrin_binary, xvfb, session_bus, None)
    clipboard.set_text(http_server.url("book/p8.jpg"))
    result = sandbox.run(timeout=60)
    assert result.exit_code == 0, result.stderr
    # Two notifications were due (start and summary); only the first waited.
    assert silent_server.calls("Notify") == 1
    assert result.duration < NOTIFY_TIMEOUT + 3
    [folder] = series_folders(sandbox.download_dir)
    assert folder_contents(folder) == {
        f"p{int(name[1:-4]):03d}.jpg": data for name, data in served.items()}
    assert messages(result.log_records, STATUS, SERIES_DONE)  # the log still has it all
