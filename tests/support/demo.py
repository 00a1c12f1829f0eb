#!/usr/bin/python3
"""One run of tovrin against a sample series, without internet and without
touching the user's desktop, clipboard or notifications.

Usage:
  /usr/bin/python3 demo.py --binary PATH [--workdir DIR] [--pace SECONDS]

It draws a sample book of pages 1 to 8 in mixed formats (jpg, png, webp) with
page 5 missing, serves it with http_server.py on 127.0.0.1, copies the binary
into DIR/app with a configuration that saves into DIR/downloads, puts the
address of the last page on the clipboard of a private Xvfb display, records
notifications on a private session bus (python3-dbusmock), runs tovrin once
and prints what a user would check: the series folder and its files, the
notifications, the log. DIR (default: a new folder under /tmp) is kept for a
look afterwards; every process the demo started is stopped.

Exit status: 0 when the run ended normally with the expected series (seven
pages in one format, the missing page reported), 1 otherwise.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

SUPPORT_DIR = Path(__file__).resolve().parent
EXECUTABLE_NAME = "tovrin"
RUN_TIMEOUT = 120  # seconds
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

# The sample book: page number -> format; page 5 is missing on the server.
PAGES = {1: "jpg", 2: "png", 3: "jpg", 4: "webp", 6: "jpg", 7: "webp", 8: "jpg"}
MISSING_PAGES = [5]
SERIES_FOLDER = "book"
NOTIFICATIONS_NAME = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"

TOOLS = {  # command -> Debian package (all installed by scripts/setup-demo.sh)
    "convert": "imagemagick", "identify": "imagemagick", "Xvfb": "xvfb",
    "xclip": "xclip", "dbus-daemon": "dbus",
}


class DemoError(Exception):
    pass


def page_name(num, ext):
    return f"page{num:03d}.{ext}"


def make_sample_series(folder, pages=None):
    """Draws one page per entry of `pages` (number -> extension) into
    `folder`: a coloured sheet with its number. Returns the file paths."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    font = ["-font", FONT] if Path(FONT).exists() else []
    paths = []
    for num, ext in sorted((pages or PAGES).items()):
        path = folder / page_name(num, ext)
        hue = (num * 37) % 100
        subprocess.run(
            ["convert", "-size", "300x420", f"xc:hsl({hue}%,40%,85%)", *font,
             "-gravity", "center", "-pointsize", "160", "-fill", "#333",
             "-annotate", "0", str(num), "-gravity", "south", "-pointsize", "20",
             "-annotate", "+0+16", f"page {num}", str(path)],
            check=True, capture_output=True, timeout=60)
        paths.append(path)
    return paths


def file_url(folder):
    return "file://" + urllib.parse.quote(str(Path(folder).resolve())) + "/"


def demo_config(download_dir):
    """The default configuration, saving under `download_dir`."""
    return {
        "convertable": {"auto": True, "force": ""},
        "downloader": {"timeoutInterval": 10, "tryCountLimit": 2},
        "downloadSave": {"directory": file_url(download_dir), "file_zeroPadding": True,
                         "file_zeroPadding_digitMin": 3},
        "downloadTarget": {"exts": ["webp", "jpg", "png", "gif"], "numRange_max": 3000,
                           "numRange_min": 1},
        "formatConvert": {"cgImageNormalize_isOn": True, "jpegEncode_quality": 0.7,
                          "webpEncode_quality": 80},
        "z_developerOnly": {"downloadFolder_notCreateTimestampFolder": False},
    }


def stop(process):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise DemoError(f"timed out waiting for {what}")


class Services:
    """The HTTP server, X display, clipboard owner, session bus and
    notification recorder of one demo; stop() ends all that were started."""

    def __init__(self, workdir):
        self.workdir = Path(workdir)
        self.processes = []
        self.display = None
        self.bus_address = None
        self.runtime_dir = None
        self.base_url = None
        self._mock = None
        self._bus = None

    def _start(self, command, **kwargs):
        process = subprocess.Popen(command, **kwargs)
        self.processes.append(process)
        return process

    def start_http(self, root, pace):
        """Serves `root`; every file that exists is answered after `pace` seconds."""
        script = self.workdir / "http_script.json"
        script.write_text(json.dumps({
            "/" + urllib.parse.quote(str(path.relative_to(root))): {"stall": pace}
            for path in Path(root).rglob("*") if path.is_file() and pace > 0}))
        server = self._start(
            [sys.executable, str(SUPPORT_DIR / "http_server.py"), "--root", str(root),
             "--script", str(script), "--requests", str(self.workdir / "http_requests.txt"),
             "--exit-on-stdin-eof"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        port = server.stdout.readline().strip()
        if not port:
            raise DemoError("http_server.py did not start")
        self.base_url = f"http://127.0.0.1:{port}"

    def start_display(self):
        read_end, write_end = os.pipe()
        self._start(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                     "-screen", "0", "640x480x24"],
                    pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise DemoError("Xvfb did not start")
        self.display = f":{number}"

    def set_clipboard(self, text):
        env = dict(os.environ, DISPLAY=self.display)
        env.pop("WAYLAND_DISPLAY", None)
        owner = self._start(["xclip", "-selection", "clipboard", "-i", "-quiet"], env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
        owner.stdin.write(text.encode("utf-8"))
        owner.stdin.close()

        def owned():
            result = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"],
                                    env=env, capture_output=True, timeout=10)
            return result.returncode == 0 and b"UTF8_STRING" in result.stdout.split()
        wait_until(owned, 10, "xclip to own the clipboard")

    def start_notifications(self):
        import dbus  # python3-dbus, a dependency of python3-dbusmock

        # Unix socket paths are short (108 bytes): keep the bus under /tmp.
        self.runtime_dir = Path(tempfile.mkdtemp(prefix="tovrin-demo-bus-", dir="/tmp"))
        socket = self.runtime_dir / "bus"
        config = self.runtime_dir / "bus.conf"
        config.write_text(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            f"<busconfig><type>session</type><listen>unix:path={socket}</listen>"
            "<auth>EXTERNAL</auth><policy context=\"default\">"
            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
            "<allow own=\"*\"/></policy></busconfig>\n")
        daemon = self._start(["dbus-daemon", f"--config-file={config}", "--nofork",
                              "--nopidfile", "--print-address=1"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.bus_address = daemon.stdout.readline().strip()
        if not self.bus_address:
            raise DemoError("dbus-daemon did not start")
        self._start([sys.executable, "-m", "dbusmock", "--session", "--template",
                     "notification_daemon"],
                    env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus_address),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._bus = dbus.bus.BusConnection(self.bus_address)
        wait_until(lambda: self._bus.name_has_owner(NOTIFICATIONS_NAME), 20,
                   "the notification recorder")
        self._mock = dbus.Interface(self._bus.get_object(NOTIFICATIONS_NAME, NOTIFICATIONS_PATH),
                                    "org.freedesktop.DBus.Mock")

    def notifications(self):
        """(summary, body) of every notification posted so far, but the
        redraws of the progress notification of a run that took over 2 s."""
        return [(str(args[3]), str(args[4])) for _, name, args in self._mock.GetCalls()
                if name == "Notify" and str(args[6].get("category", "")) != "transfer"]

    def stop(self):
        if self._bus is not None:
            self._bus.close()
        for process in reversed(self.processes):
            if process.stdin:
                process.stdin.close()
            stop(process)
        if self.runtime_dir is not None:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)


def run_env(services, home):
    env = {key: value for key, value in os.environ.items()
           if key not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
                          "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME")}
    env.update({
        "HOME": str(home),
        "XDG_CONFIG_HOME": str(home / ".config"),
        "XDG_DATA_HOME": str(home / ".local" / "share"),  # the Trash of the demo
        "XDG_RUNTIME_DIR": str(services.runtime_dir),
        "DISPLAY": services.display,
        "DBUS_SESSION_BUS_ADDRESS": services.bus_address,
    })
    return env


def describe_image(path):
    result = subprocess.run(["identify", "-format", "%m %wx%h", f"{path}[0]"],
                            capture_output=True, text=True, timeout=30)
    return result.stdout.strip() if result.returncode == 0 else "not an image identify reads"


def check_series(folders, missing_urls, log_text):
    """What is wrong with the result, or [] when it is as expected."""
    problems = []
    if len(folders) != 1:
        return [f"expected one series folder, found {len(folders)}"]
    files = sorted(p for p in folders[0].iterdir())
    expected = [Path(page_name(num, "x")).stem for num in sorted(PAGES)]
    if [p.stem for p in files] != expected:
        problems.append(f"expected the pages {sorted(PAGES)}, found {[p.name for p in files]}")
    extensions = {p.suffix for p in files}
    if len(extensions) != 1:
        problems.append(f"expected one format, found {sorted(extensions)}")
    for url in missing_urls:
        if url not in log_text:
            problems.append(f"the log does not report the missing page {url}")
    return problems


def print_indented(text, indent="    "):
    for line in text.splitlines():
        print(indent + line)


def run_demo(binary, workdir, pace=0.0):
    workdir = Path(workdir)
    www = workdir / "www"
    app = workdir / "app"
    home = workdir / "home"
    downloads = workdir / "downloads"
    for folder in (app, home / ".config", home / ".local" / "share"):
        folder.mkdir(parents=True, exist_ok=True)

    print(f"Demo folder: {workdir}")
    print("Drawing a sample book: pages", ", ".join(
        page_name(n, e) for n, e in sorted(PAGES.items())), f"(page {MISSING_PAGES[0]} missing)")
    make_sample_series(www / SERIES_FOLDER)

    executable = app / EXECUTABLE_NAME
    shutil.copy2(binary, executable)
    (app / f"{EXECUTABLE_NAME}_config.json").write_text(
        json.dumps(demo_config(downloads), indent=2) + "\n", encoding="utf-8")

    services = Services(workdir)
    try:
        services.start_http(www, pace)
        services.start_display()
        services.start_notifications()
        last = max(PAGES)
        url = f"{services.base_url}/{SERIES_FOLDER}/{page_name(last, PAGES[last])}"
        services.set_clipboard(url)
        print(f"Clipboard (a private X display {services.display}): {url}")
        print(f"Running {executable}")
        sys.stdout.flush()
        started = time.monotonic()
        try:
            status = subprocess.run([str(executable)], cwd=workdir,
                                    env=run_env(services, home), stdin=subprocess.DEVNULL,
                                    timeout=RUN_TIMEOUT).returncode
        except subprocess.TimeoutExpired:
            print(f"tovrin did not end within {RUN_TIMEOUT} s")
            return 1
        print(f"tovrin ended with exit status {status} after {time.monotonic() - started:.1f} s")
        notifications = services.notifications()
    finally:
        services.stop()

    trash = home / ".local" / "share" / "Trash" / "files"
    trashed = sorted(p.name for p in trash.iterdir()) if trash.is_dir() else []
    print(f"\nMoved to the Trash after conversion ({trash}):")
    print(f"  {', '.join(trashed) or '(nothing)'}")

    print("\nNotifications:")
    for summary, body in notifications:
        first, *rest = body.split("\n")
        print(f"  {summary}: {first}")
        print_indented("\n".join(rest), " " * (len(summary) + 4))
    if not notifications:
        print("  (none)")

    log_file = app / f"{EXECUTABLE_NAME}.log"
    log_text = log_file.read_text(encoding="utf-8") if log_file.exists() else ""
    print(f"\nLog ({log_file}):")
    print_indented(log_text or "(empty)\n", "  ")

    folders = sorted(p for p in downloads.iterdir() if p.is_dir()) if downloads.is_dir() else []
    print(f"\nDownloaded series ({downloads}):")
    for folder in folders:
        print(f"  {folder.name}/")
        for path in sorted(folder.iterdir()):
            print(f"    {path.name:<16} {path.stat().st_size:>8} bytes  {describe_image(path)}")
    if not folders:
        print("  (nothing)")

    missing = [f"{services.base_url}/{SERIES_FOLDER}/page{n}.xxx" for n in MISSING_PAGES]
    problems = [] if status == 0 else [f"tovrin ended with exit status {status}"]
    problems += check_series(folders, missing, log_text)
    print()
    if problems:
        print("The demo did not go as expected:")
        print_indented("\n".join(problems), "  - ")
        return 1
    print("As expected: the seven pages in one format, the missing page reported.")
    print(f"Look at the files in {workdir}; remove it with: rm -rf {workdir}")
    return 0


def missing_tools():
    missing = [f"{tool} (Debian package {package})" for tool, package in TOOLS.items()
               if shutil.which(tool) is None]
    try:
        import dbus  # noqa: F401
        import dbusmock  # noqa: F401
    except ImportError:
        missing.append(f"python3-dbusmock for {sys.executable}")
    return missing


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, help="the tovrin executable to run")
    parser.add_argument("--workdir", help="folder for the demo's files (default: a new one)")
    parser.add_argument("--pace", type=float, default=0.3,
                        help="seconds the server takes for each page, so that the progress "
                             "line can be seen (default 0.3)")
    args = parser.parse_args()

    missing = missing_tools()
    if missing:
        print("The demo needs: " + "; ".join(missing) + ". Run scripts/setup.sh and scripts/setup-demo.sh as root.",
              file=sys.stderr)
        return 1
    if not os.access(args.binary, os.X_OK):
        print(f"No executable at {args.binary}", file=sys.stderr)
        return 1
    # A terminating signal still stops the demo's processes.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    workdir = Path(args.workdir) if args.workdir else Path(
        tempfile.mkdtemp(prefix="tovrin-demo-", dir="/tmp"))
    workdir.mkdir(parents=True, exist_ok=True)
    try:
        return run_demo(args.binary, workdir.resolve(), args.pace)
    except (DemoError, subprocess.CalledProcessError) as e:
        print(f"The demo could not run: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
