"""Fixtures for end-to-end runs of the built tovrin binary.

Each test gets a sandbox: a fresh folder holding a copy of the binary (its
configuration, log and queue files land beside it), a home folder with an
XDG desktop folder, a private D-Bus session bus with a recording
notification server (python3-dbusmock's notification_daemon template), and
the X clipboard of an Xvfb display shared by the whole session.

    def test_something(sandbox, clipboard):
        clipboard.set_text("https://127.0.0.1:8000/a/img001.jpg")
        result = sandbox.run()
        assert result.exit_code == 0
        assert result.bodies == ["..."]

The notification server's capabilities come from the marker
``@pytest.mark.notification_capabilities("body body-markup")`` (default: the
template's own list, which has body-markup). ``http_server`` starts
tests/support/http_server.py on 127.0.0.1 for download scenarios.
"""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

import pytest

PYTHON = "/usr/bin/python3"
SOURCE_DIR = Path(os.environ.get("TOVRIN_SOURCE_DIR", Path(__file__).resolve().parents[2]))
EXECUTABLE_NAME = "tovrin"
RUN_TIMEOUT = 120  # seconds; a run that takes longer has hung
NOTIFICATIONS_NAME = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
MOCK_INTERFACE = "org.freedesktop.DBus.Mock"


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "notification_capabilities(text): space-separated capabilities of the "
        "notification server of the test")


def built_file(variable):
    value = os.environ.get(variable)
    if not value or not Path(value).is_file():
        pytest.skip(f"{variable} does not name a built file")
    return Path(value)


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise TimeoutError(f"timed out waiting for {what}")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


# --- X display and clipboard -------------------------------------------------

@pytest.fixture(scope="session")
def xvfb():
    """The DISPLAY value of an Xvfb server on a free display number."""
    read_end, write_end = os.pipe()
    # -noreset: by default the server resets whenever its last client leaves,
    # and a client that connects during the reset is turned away.
    process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset",
         "-screen", "0", "640x480x24"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    if not number:
        stop(process)
        pytest.fail("Xvfb did not start")
    yield f":{number}"
    stop(process)


class Clipboard:
    """Owns the X CLIPBOARD selection through xclip, or leaves it empty."""

    def __init__(self, display):
        self.display = display
        self.owner = None

    def _env(self):
        env = dict(os.environ, DISPLAY=self.display)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def _read(self, target):
        result = subprocess.run(
            ["xclip", "-selection", "clipboard", "-o", "-t", target],
            env=self._env(), capture_output=True, timeout=10)
        return result.stdout if result.returncode == 0 else None

    def set_bytes(self, data, target="UTF8_STRING"):
        """Offers `data` as `target` until the next set or clear."""
        self.clear()
        # -quiet keeps xclip in the foreground, so it can be stopped.
        self.owner = subprocess.Popen(
            ["xclip", "-selection", "clipboard", "-i", "-quiet", "-t", target],
            env=self._env(), stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.owner.stdin.write(data)
        self.owner.stdin.close()
        wait_until(lambda: target.encode() in (self._read("TARGETS") or b"").split(),
                   10, "xclip to own the clipboard")

    def set_text(self, text):
        self.set_bytes(text.encode("utf-8"))

    def clear(self):
        """Leaves the clipboard without an owner, so it holds no text."""
        if self.owner is not None:
            stop(self.owner)
            self.owner = None
        wait_until(lambda: self._read("TARGETS") is None, 10, "the clipboard to empty")


@pytest.fixture
def clipboard(xvfb):
    board = Clipboard(xvfb)
    board.clear()
    yield board
    board.clear()


# --- Session bus and notification server -------------------------------------

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


@dataclass
class Notification:
    app_name: str
    replaces_id: int
    app_icon: str
    summary: str
    body: str
    actions: list
    hints: dict
    expire_timeout: int


def is_progress(notification):
    """Whether a notification is the run's progress, redrawn while it works."""
    return str(notification.hints.get("category", "")) == "transfer"


class NotificationDaemon:
    """python3-dbusmock's notification_daemon on a bus, and what it was sent."""

    def __init__(self, address, capabilities):
        import dbus  # python3-dbus, installed with python3-dbusmock

        self.address = address
        command = [PYTHON, "-m", "dbusmock", "--session", "--template", "notification_daemon"]
        if capabilities is not None:
            command += ["--parameters", json.dumps({"capabilities": capabilities})]
        self.process = subprocess.Popen(
            command, env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.bus = dbus.bus.BusConnection(address)
        wait_until(lambda: self.bus.name_has_owner(NOTIFICATIONS_NAME), 20,
                   "the notification server")
        self.mock = dbus.Interface(self.bus.get_object(NOTIFICATIONS_NAME, NOTIFICATIONS_PATH),
                                   MOCK_INTERFACE)

    def calls(self, method=None):
        """(method name, arguments) of every call received, oldest first."""
        calls = [(str(name), args) for _, name, args in self.mock.GetCalls()]
        return [call for call in calls if method is None or call[0] == method]

    def timed_notifications(self):
        """(whole seconds of the server's clock, Notification) of every
        Notify call, oldest first."""
        out = []
        for when, name, args in self.mock.GetCalls():
            if str(name) != "Notify":
                continue
            out.append((int(when), Notification(
                str(args[0]), int(args[1]), str(args[2]), str(args[3]), str(args[4]),
                [str(a) for a in args[5]], {str(k): v for k, v in args[6].items()},
                int(args[7]))))
        return out

    def notifications(self):
        """What the run told the user, without the redraws of its progress
        notification (see progress_notifications)."""
        return [n for _, n in self.timed_notifications() if not is_progress(n)]

    def progress_notifications(self):
        return [n for _, n in self.timed_notifications() if is_progress(n)]

    def clear(self):
        self.mock.ClearCalls()

    def invoke(self, notification_id, action):
        """What a server sends when the user clicks the notification
        ("default") or one of its buttons."""
        import dbus
        self.mock.EmitSignal(NOTIFICATIONS_NAME, "ActionInvoked", "us",
                             [dbus.UInt32(notification_id), action])

    def close(self, notification_id):
        """The user dismisses the notification: NotificationClosed."""
        import dbus
        dbus.Interface(self.bus.get_object(NOTIFICATIONS_NAME, NOTIFICATIONS_PATH),
                       NOTIFICATIONS_NAME).CloseNotification(dbus.UInt32(notification_id))

    def stop(self):
        self.bus.close()
        stop(self.process)


FILE_MANAGER_NAME = "org.freedesktop.FileManager1"
FILE_MANAGER_PATH = "/org/freedesktop/FileManager1"


class FileManager:
    """A recording org.freedesktop.FileManager1 service (python3-dbusmock)."""

    def __init__(self, address):
        import dbus

        self.process = subprocess.Popen(
            [PYTHON, "-m", "dbusmock", "--session", FILE_MANAGER_NAME, FILE_MANAGER_PATH,
             FILE_MANAGER_NAME],
            env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.bus = dbus.bus.BusConnection(address)
        wait_until(lambda: self.bus.name_has_owner(FILE_MANAGER_NAME), 20, "the file manager")
        self.mock = dbus.Interface(self.bus.get_object(FILE_MANAGER_NAME, FILE_MANAGER_PATH),
                                   MOCK_INTERFACE)
        self.mock.AddMethod("", "ShowFolders", "ass", "", "")

    def shown(self):
        """The folder URIs of every ShowFolders call, oldest first."""
        return [[str(uri) for uri in args[0]] for _, name, args in self.mock.GetCalls()
                if str(name) == "ShowFolders"]

    def stop(self):
        self.bus.close()
        stop(self.process)


class SessionBus:
    """A private dbus-daemon; its socket is <runtime_dir>/bus."""

    def __init__(self):
        # Socket paths are short (108 bytes); pytest's tmp_path may not be.
        self.runtime_dir = Path(tempfile.mkdtemp(prefix="tovrin-e2e-run-", dir="/tmp"))
        self.runtime_dir.chmod(0o700)
        socket_path = self.runtime_dir / "bus"
        config = self.runtime_dir / "bus.conf"
        config.write_text(BUS_CONFIG.format(socket=socket_path))
        self.process = subprocess.Popen(
            ["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile",
             "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            self.stop()
            pytest.fail("dbus-daemon did not start")

    def stop(self):
        stop(self.process)
        shutil.rmtree(self.runtime_dir, ignore_errors=True)


@pytest.fixture
def session_bus():
    bus = SessionBus()
    yield bus
    bus.stop()


@pytest.fixture
def file_manager(session_bus):
    manager = FileManager(session_bus.address)
    yield manager
    manager.stop()


@pytest.fixture
def notification_daemon(request, session_bus):
    marker = request.node.get_closest_marker("notification_capabilities")
    daemon = NotificationDaemon(session_bus.address, marker.args[0] if marker else None)
    yield daemon
    daemon.stop()


# --- The sandboxed run -------------------------------------------------------

LOG_RECORD = re.compile(
    r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d GMT(?:[+-]\d\d:\d\d)?),([^,\n]*),(.*)$")


@dataclass
class LogRecord:
    time: str
    category: str
    message: str  # may span lines


def parse_log(text):
    """The records of a log text; continuation lines join their record."""
    records = []
    for line in text.split("\n")[:-1] if text.endswith("\n") else text.split("\n"):
        match = LOG_RECORD.match(line)
        if match:
            records.append(LogRecord(*match.groups()))
        elif records:
            records[-1].message += "\n" + line
        else:
            raise AssertionError(f"log text does not start with a record: {text!r}")
    return records


@dataclass
class RunResult:
    exit_code: int
    duration: float
    stdout: str
    stderr: str
    notifications: list = field(default_factory=list)
    log_text: str = None  # None: no log file
    config_text: str = None
    queue_text: str = None

    @property
    def bodies(self):
        return [n.body for n in self.notifications]

    @property
    def summaries(self):
        return [n.summary for n in self.notifications]

    @property
    def log_records(self):
        return parse_log(self.log_text or "")

    @property
    def config(self):
        return None if self.config_text is None else json.loads(self.config_text)

    @property
    def queue(self):
        return None if self.queue_text is None else json.loads(self.queue_text)


def read_text(path):
    return path.read_text(encoding="utf-8") if path.exists() else None


class Sandbox:
    """A copy of the binary in its own folder with its own home and desktop."""

    def __init__(self, root, binary, display, bus, daemon):
        self.root = root
        self.app_dir = root / "app"
        self.home = root / "home"
        self.desktop = self.home / "Desktop"
        self.bus = bus
        self.daemon = daemon
        self.app_dir.mkdir()
        self.executable = self.app_dir / EXECUTABLE_NAME
        shutil.copy2(binary, self.executable)
        self.set_desktop(self.desktop)
        (self.home / ".local" / "share").mkdir(parents=True)
        self.env = {
            key: value for key, value in os.environ.items()
            if key not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
                           "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DESKTOP_DIR", "HOME")
        }
        self.env.update({
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.home / ".local" / "share"),
            "XDG_RUNTIME_DIR": str(bus.runtime_dir),
            "DISPLAY": display,
            "DBUS_SESSION_BUS_ADDRESS": bus.address,
        })

    @property
    def config_file(self):
        return self.app_dir / f"{EXECUTABLE_NAME}_config.json"

    @property
    def log_file(self):
        return self.app_dir / f"{EXECUTABLE_NAME}.log"

    @property
    def queue_file(self):
        return self.app_dir / f"{EXECUTABLE_NAME}_que.txt"

    @property
    def download_dir(self):
        """The default download folder: <desktop>/<name>_dl."""
        return self.desktop / f"{EXECUTABLE_NAME}_dl"

    def set_desktop(self, desktop):
        """Makes `desktop` (created) the XDG desktop folder."""
        self.desktop = Path(desktop)
        self.desktop.mkdir(parents=True, exist_ok=True)
        config_home = self.home / ".config"
        config_home.mkdir(parents=True, exist_ok=True)
        (config_home / "user-dirs.dirs").write_text(f'XDG_DESKTOP_DIR="{self.desktop}"\n')

    def write_config(self, config):
        """Writes the configuration file: a dict as JSON, or text/bytes as they are."""
        if isinstance(config, dict):
            config = json.dumps(config, indent=2)
        if isinstance(config, str):
            config = config.encode("utf-8")
        self.config_file.write_bytes(config)

    def start(self, env=None, unset=(), argv0=None, args=(), stdin=None):
        """Starts the binary with the arguments `args` without waiting;
        returns the Popen. `stdin` (text) is written to its standard input
        by communicate; without it standard input is empty."""
        run_env = dict(self.env, **(env or {}))
        for key in unset:
            run_env.pop(key, None)
        return subprocess.Popen(
            [argv0 or str(self.executable), *args], executable=str(self.executable),
            cwd=self.root, env=run_env,
            stdin=subprocess.DEVNULL if stdin is None else subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def run(self, env=None, unset=(), argv0=None, timeout=RUN_TIMEOUT, args=(), stdin=None):
        """Runs the binary to its end and collects what it left behind."""
        if self.daemon is not None:
            self.daemon.clear()
        started = time.monotonic()
        process = self.start(env, unset, argv0, args, stdin)
        try:
            stdout, stderr = process.communicate(input=stdin, timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise
        result = RunResult(process.returncode, time.monotonic() - started, stdout, stderr)
        if self.daemon is not None:
            result.notifications = self.daemon.notifications()
        result.log_text = read_text(self.log_file)
        result.config_text = read_text(self.config_file)
        result.queue_text = read_text(self.queue_file)
        return result


@pytest.fixture
def tovrin_binary():
    return built_file("TOVRIN_BINARY")


@pytest.fixture
def notify_probe():
    return built_file("TOVRIN_NOTIFY_PROBE")


@pytest.fixture
def sandbox(tmp_path, tovrin_binary, xvfb, session_bus, notification_daemon):
    return Sandbox(tmp_path, tovrin_binary, xvfb, session_bus, notification_daemon)


# --- HTTP server -------------------------------------------------------------

class HttpServer:
    """tests/support/http_server.py serving `root` on 127.0.0.1."""

    def __init__(self, root, work_dir, extra_args=()):
        self.root = Path(root)
        self.root.mkdir(parents=True, exist_ok=True)
        self.script_file = Path(work_dir) / "http_script.json"
        self.requests_file = Path(work_dir) / "http_requests.txt"
        self.process = subprocess.Popen(
            [PYTHON, str(SOURCE_DIR / "tests" / "support" / "http_server.py"),
             "--root", str(self.root), "--script", str(self.script_file),
             "--requests", str(self.requests_file), "--exit-on-stdin-eof", *extra_args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        port = self.process.stdout.readline().strip()
        if not port:
            stop(self.process)
            pytest.fail("http_server.py did not start")
        self.port = int(port)
        self.base_url = f"http://127.0.0.1:{self.port}"

    def url(self, path):
        return self.base_url + "/" + path.lstrip("/")

    def set_script(self, script):
        self.script_file.write_text(json.dumps(script), encoding="utf-8")

    def requests(self):
        """Every request target served so far, in order."""
        if not self.requests_file.exists():
            return []
        return self.requests_file.read_text(encoding="utf-8").splitlines()

    def stop(self):
        if self.process.stdin:
            self.process.stdin.close()
        stop(self.process)


@pytest.fixture
def http_server(tmp_path):
    server = HttpServer(tmp_path / "www", tmp_path)
    yield server
    server.stop()


# =============================================================================
# Whole-run scenarios (test_run.py, test_queue.py): served series, runs that
# overlap, a second notification server, a stand-in clipboard tool.
# =============================================================================

import fcntl
import urllib.parse as _urlparse

DOWNLOAD_FOLDER_NAME = re.compile(r"_\d{15}_[0-9A-F]{8}")
STATUS = "状況"
FAILURE = "失敗"
UNEXPECTED = "想定外"
STARTED = "ダウンロードを開始します。"
ALL_DONE = "全てのダウンロードが完了しました。"
HANDED_OVER = "待機物ファイルに追加しました。"
SERIES_DONE = "連番のダウンロードを終えた。："
SERIES_INTERRUPTED = "連番のダウンロードを中断した。："
TOOK_OVER = "作業中の実行が終了していたため作業を引き継いだ。："
IDLE_QUEUE = {"webImgUrls": [], "worker": {"not_acquired": {}}}


def file_url(path):
    return "file://" + _urlparse.quote(str(path)) + "/"


def run_config(sandbox, download_dir=None, auto=True, num_min=1):
    """The default configuration with the few fields the scenarios change."""
    return {
        "convertable": {"auto": auto, "force": ""},
        "downloader": {"timeoutInterval": 10, "tryCountLimit": 2},
        "downloadSave": {
            "directory": file_url(download_dir or sandbox.download_dir),
            "file_zeroPadding": True,
            "file_zeroPadding_digitMin": 3,
        },
        "downloadTarget": {
            "exts": ["webp", "jpg", "png", "gif"],
            "numRange_max": 3000,
            "numRange_min": num_min,
        },
        "formatConvert": {
            "cgImageNormalize_isOn": True,
            "jpegEncode_quality": 0.7,
            "webpEncode_quality": 80,
        },
        "z_developerOnly": {"downloadFolder_notCreateTimestampFolder": False},
    }


def serve_series(server, folder, names):
    """Puts one file per name under `folder` of the server; returns {name: bytes}.
    The bytes differ per file, so a mixed-up save shows."""
    served = {}
    for name in names:
        data = f"{folder}/{name} ".encode() + os.urandom(64)
        path = server.root / folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        served[name] = data
    return served


def series_folders(download_dir):
    """The per-series folders made under `download_dir`, oldest name first."""
    if not Path(download_dir).is_dir():
        return []
    return sorted(p for p in Path(download_dir).iterdir() if p.is_dir())


def folder_contents(folder):
    return {p.name: p.read_bytes() for p in Path(folder).iterdir()}


def read_queue(sandbox):
    """The queue record as JSON, or None while it is missing, empty or half written."""
    try:
        return json.loads(sandbox.queue_file.read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return None


def queue_holds(sandbox, predicate):
    record = read_queue(sandbox)
    return record is not None and predicate(record)


def wait_for_request(server, target, timeout=30):
    wait_until(lambda: target in server.requests(), timeout, f"a request for {target}")


def seed_log(sandbox, count):
    """Fills the log with `count` old records; returns their lines."""
    lines = [f"2000-01-01 00:00:00 GMT,その他,old record {i}" for i in range(count)]
    sandbox.log_file.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return lines


def messages(records, category=None, prefix=""):
    return [r.message for r in records
            if (category is None or r.category == category) and r.message.startswith(prefix)]

def serve_short_series(server, folder, top=2):
    """img001.jpg .. img<top>.jpg under `folder`; returns the URL of the top one."""
    serve_series(server, folder, [f"img{n:03}.jpg" for n in range(1, top + 1)])
    return server.url(f"{folder}/img{top:03}.jpg")


def top_path(url):
    return "/" + url.split("/", 3)[3]


def closing_urls(result):
    """The addresses whose series ended, in order."""
    return [m[len(SERIES_DONE):] for m in messages(result.log_records, STATUS, SERIES_DONE)]


def finish(sandbox, process, daemon=None, timeout=RUN_TIMEOUT, started=None):
    """Waits for a run started with Sandbox.start and collects what it left.
    Notifications are those `daemon` (default: the sandbox's) holds by then."""
    started = time.monotonic() if started is None else started
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise
    result = RunResult(process.returncode, time.monotonic() - started, stdout, stderr)
    daemon = daemon or sandbox.daemon
    if daemon is not None:
        result.notifications = daemon.notifications()
    result.log_text = read_text(sandbox.log_file)
    result.config_text = read_text(sandbox.config_file)
    result.queue_text = read_text(sandbox.queue_file)
    return result


def start_with_hosts(sandbox, hosts_text):
    """Starts the binary in a private mount namespace whose /etc/hosts is
    `hosts_text`; the machine's own file is untouched."""
    hosts = sandbox.root / "hosts"
    hosts.write_text(hosts_text)
    return subprocess.Popen(
        ["unshare", "--mount", "--propagation", "private", "sh", "-c",
         'mount --bind "$1" /etc/hosts && exec "$2"', "sh", str(hosts), str(sandbox.executable)],
        cwd=sandbox.root, env=sandbox.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True)


class SideChannel:
    """A second session bus with its own recording notification server, so
    the notifications of one run can be told from those of another."""

    def __init__(self):
        self.bus = SessionBus()
        try:
            self.daemon = NotificationDaemon(self.bus.address, None)
        except BaseException:
            self.bus.stop()
            raise

    @property
    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.bus.address,
                "XDG_RUNTIME_DIR": str(self.bus.runtime_dir)}

    def bodies(self):
        return [n.body for n in self.daemon.notifications()]

    def stop(self):
        self.daemon.stop()
        self.bus.stop()


@pytest.fixture
def side_channel():
    channel = SideChannel()
    yield channel
    channel.stop()


@pytest.fixture
def stand_in_clipboard(tmp_path):
    """Environment for a run whose clipboard text is its own: a `wl-paste`
    stand-in first in PATH prints TOVRIN_TEST_CLIPBOARD. Call with the text."""
    bin_dir = tmp_path / "stand-in-bin"
    bin_dir.mkdir()
    tool = bin_dir / "wl-paste"
    tool.write_text('#!/bin/sh\nprintf %s "$TOVRIN_TEST_CLIPBOARD"\n')
    tool.chmod(0o755)

    def env_for(text):
        return {"WAYLAND_DISPLAY": "tovrin-test", "TOVRIN_TEST_CLIPBOARD": text,
                "PATH": f"{bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}"}
    return env_for


class QueueLockHolder:
    """Holds the queue file's exclusive flock, as a run does, so that runs
    started meanwhile all wait at their registration."""

    def __init__(self, path):
        self.file = open(path, "r+b")
        fcntl.flock(self.file, fcntl.LOCK_EX)
        self.inode = os.fstat(self.file.fileno()).st_ino

    def waiters(self):
        """How many flock requests wait for this file now (from /proc/locks)."""
        count = 0
        with open("/proc/locks") as locks:
            for line in locks:
                fields = line.split()
                if "->" in fields and fields[-3].endswith(f":{self.inode}"):
                    count += 1
        return count

    def release(self):
        if not self.file.closed:
            fcntl.flock(self.file, fcntl.LOCK_UN)
            self.file.close()


# --- A run on a terminal --------------------------------------------------------

import select
import struct
import termios


def run_on_terminal(sandbox, columns=80):
    """Runs the binary with standard error on a pseudo-terminal of `columns`
    columns; returns the exit status and everything written to it."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    process = subprocess.Popen(
        [str(sandbox.executable)], cwd=sandbox.root, env=sandbox.env,
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    output = b""
    deadline = time.monotonic() + RUN_TIMEOUT
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 1.0)
            if not ready:
                continue
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO: the last writer closed the terminal
                break
            if not chunk:
                break
            output += chunk
        status = process.wait(timeout=max(deadline - time.monotonic(), 1))
    finally:
        os.close(master)
        if process.poll() is None:
            process.kill()
            process.wait()
    return status, output.decode("utf-8")


# --- A real notification daemon ---------------------------------------------------

MAKO_PROGRAMS = ("sway", "mako", "makoctl", "busctl", "setpriv")
DESKTOP_BUS_CONFIG = BUS_CONFIG.replace('<allow own="*"/>', '<allow own="*"/>\n    <allow user="*"/>')


class MakoDesktop:
    """mako, a real notification daemon, under a headless sway, on a private
    session bus. sway refuses to run as root, so as root both run as the user
    nobody (in a runtime folder of nobody's), and the bus lets the tests' own
    runs in as well. makoctl reads and works mako's notifications."""

    def __init__(self):
        missing = [p for p in MAKO_PROGRAMS if shutil.which(p) is None]
        if missing:
            pytest.skip(f"not installed: {' '.join(missing)} (scripts/setup-test.sh)")
        self.processes = []
        self.files = Path(tempfile.mkdtemp(prefix="tovrin-e2e-desk-", dir="/tmp"))
        self.files.chmod(0o755)
        self.runtime_dir = self.files / "run"
        self.runtime_dir.mkdir(mode=0o700)
        as_user = []
        if os.geteuid() == 0:
            import pwd
            user = pwd.getpwnam("nobody")
            os.chown(self.runtime_dir, user.pw_uid, user.pw_gid)
            as_user = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}",
                       "--clear-groups"]
        bus_config = self.files / "bus.conf"
        bus_config.write_text(DESKTOP_BUS_CONFIG.format(socket=self.runtime_dir / "bus"))
        bus = self.spawn(["dbus-daemon", f"--config-file={bus_config}", "--nofork",
                          "--nopidfile", "--print-address=1"], stdout=subprocess.PIPE)
        self.address = bus.stdout.readline().strip()
        if not self.address:
            self.stop()
            pytest.fail("dbus-daemon did not start")
        (self.files / "sway.conf").write_text("")
        (self.files / "mako.conf").write_text("default-timeout=0\nmax-visible=20\n")
        for name in ("sway.conf", "mako.conf", "bus.conf"):
            (self.files / name).chmod(0o644)
        base_env = {"PATH": "/usr/bin:/bin", "HOME": str(self.files),
                    "XDG_RUNTIME_DIR": str(self.runtime_dir),
                    "DBUS_SESSION_BUS_ADDRESS": self.address}
        try:
            self.spawn(as_user + ["sway", "-c", str(self.files / "sway.conf")],
                       env=dict(base_env, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                                WLR_RENDERER="pixman"))
            wait_until(self.wayland_display, 20, "sway's Wayland socket")
            self.spawn(as_user + ["mako", "-c", str(self.files / "mako.conf")],
                       env=dict(base_env, WAYLAND_DISPLAY=self.wayland_display()))
            wait_until(lambda: self.makoctl("list").returncode == 0, 20, "mako on the bus")
        except BaseException:
            self.stop()
            raise

    def spawn(self, command, env=None, stdout=subprocess.DEVNULL):
        process = subprocess.Popen(command, env=env, stdout=stdout, stderr=subprocess.DEVNULL,
                                   text=True)
        self.processes.append(process)
        return process

    def wayland_display(self):
        names = [p.name for p in self.runtime_dir.glob("wayland-*") if not p.name.endswith(".lock")]
        return names[0] if names else None

    def makoctl(self, *args):
        return subprocess.run(["makoctl", *args], capture_output=True, text=True, timeout=20,
                              env={"PATH": "/usr/bin:/bin",
                                   "DBUS_SESSION_BUS_ADDRESS": self.address})

    def shown(self):
        """mako's notifications on screen, newest first: dicts of id,
        app-name, summary, body, category and actions (key to label), from
        mako's own bus method (what `makoctl list` prints changed from JSON
        to text in mako 1.9)."""
        import dbus
        try:
            bus = dbus.bus.BusConnection(self.address)
            try:
                listed = bus.get_object(NOTIFICATIONS_NAME, "/fr/emersion/Mako").ListNotifications(
                    dbus_interface="fr.emersion.Mako", timeout=20)
            finally:
                bus.close()
        except dbus.DBusException:
            return []
        return [{str(key): value for key, value in entry.items()} for entry in listed]

    def stop(self):
        for process in reversed(self.processes):
            stop(process)
        shutil.rmtree(self.files, ignore_errors=True)


@pytest.fixture
def mako_desktop():
    desktop = MakoDesktop()
    yield desktop
    desktop.stop()
