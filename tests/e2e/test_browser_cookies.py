"""Cookies read straight from a real browser's profile: Firefox (running,
its session store included) and Chromium (values encrypted without a
keyring and with GNOME Keyring's password), sent through the one cookie
engine to exactly the hosts that set them, never shown anywhere, and the
profile left exactly as it was."""

import hashlib
import json
import os
import secrets
import shutil
import signal
import sqlite3
import subprocess
import sys
import time

import pytest

from conftest import (FAILURE, PYTHON, SOURCE_DIR, finish, messages, run_config, series_folders,
                      stop, wait_until)

UNUSABLE = "ブラウザのクッキーを使えません。downloader.cookiesFromBrowser："
KEYRING_LOCKED = "キーリングがロックされている"
NO_KEYRING = "キーリングに接続できない"
NO_PROFILE = "プロファイルが見つからない"
BROWSER_TIMEOUT = 120
COOKIE_NAMES = ["persist", "sess", "hidden", "safe", "other"]
CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
KEYRING_PASSWORD = "tovrin-keyring-pass"

needs_root = pytest.mark.skipif(
    os.geteuid() != 0 or shutil.which("unshare") is None,
    reason="trusting the test's certificate authority needs a private mount namespace")


def needs(program):
    return pytest.mark.skipif(shutil.which(program) is None, reason=f"{program} is not installed")


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=60)


class LoginSite:
    """tests/support/login_site.py with its own certificate authority."""

    def __init__(self, work):
        self.dir = work
        work.mkdir(parents=True, exist_ok=True)
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
                "ca.pem", "-days", "2", "-subj", "/CN=tovrin test CA",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign", cwd=work)
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr",
                "-subj", "/CN=127.0.0.2", cwd=work)
        (work / "leaf.ext").write_text("subjectAltName=IP:127.0.0.2\nbasicConstraints=CA:FALSE\n"
                                       "extendedKeyUsage=serverAuth\n")
        openssl("x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", "leaf.pem", "-days", "2", "-extfile", "leaf.ext",
                cwd=work)
        self.ca = work / "ca.pem"
        self.root = work / "www"
        for folder in ("a", "s", "b"):
            (self.root / folder).mkdir(parents=True)
            for n in (1, 2):
                (self.root / folder / f"p{n}.png").write_bytes(
                    f"{folder}{n} ".encode() + os.urandom(64))
        self.values = {name: f"ck-{name}-{secrets.token_hex(6)}" for name in COOKIE_NAMES}
        self.requests_file = work / "requests.jsonl"
        self.process = subprocess.Popen(
            [PYTHON, str(SOURCE_DIR / "tests" / "support" / "login_site.py"),
             "--root", str(self.root), "--requests", str(self.requests_file),
             "--cert", str(work / "leaf.pem"), "--key", str(work / "leaf.key"),
             "--values", json.dumps(self.values)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ports = self.process.stdout.readline().split()
        if len(ports) != 3:
            self.stop()
            pytest.fail("login_site.py did not start")
        self.a, self.s, self.b = (int(p) for p in ports)

    @property
    def login_url(self):
        return f"http://127.0.0.2:{self.a}/login"

    def series_urls(self):
        return [f"http://127.0.0.2:{self.a}/a/p2.png", f"https://127.0.0.2:{self.s}/s/p2.png",
                f"http://127.0.0.3:{self.b}/b/p2.png"]

    def requests(self):
        if not self.requests_file.exists():
            return []
        return [json.loads(line) for line in self.requests_file.read_text().splitlines()]

    def clear_requests(self):
        self.requests_file.write_text("")

    def stop(self):
        if self.process.stdin:
            self.process.stdin.close()
        stop(self.process)


@pytest.fixture
def site(tmp_path):
    login = LoginSite(tmp_path / "site")
    yield login
    login.stop()


def browser_env(sandbox):
    return dict(sandbox.env, MOZ_CRASHREPORTER_DISABLE="1", MOZ_DISABLE_AUTO_SAFE_MODE="1",
                NO_AT_BRIDGE="1")


FIREFOX_PREFS = """
user_pref("browser.sessionstore.interval", 500);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("app.update.disabledForTesting", true);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("network.proxy.type", 0);
user_pref("browser.safebrowsing.update.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
"""


def start_firefox(sandbox, profile, site):
    profile.mkdir()
    (profile / "user.js").write_text(FIREFOX_PREFS)
    # The test's authority, in the profile's own certificate database.
    subprocess.run(["certutil", "-N", "-d", f"sql:{profile}", "--empty-password"], check=True,
                   timeout=60)
    subprocess.run(["certutil", "-A", "-n", "tovrin-test-ca", "-t", "CT,,", "-i", str(site.ca),
                    "-d", f"sql:{profile}"], check=True, timeout=60)
    return subprocess.Popen(
        ["firefox-esr", "--headless", "--no-remote", "--profile", str(profile), site.login_url],
        env=browser_env(sandbox), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL, start_new_session=True)


def run_chromium(sandbox, user_data, site, password_store):
    """Logs in with a headless Chromium, and ends it once its cookie store
    holds the five cookies (it writes them every 30 seconds or so)."""
    chromium = subprocess.Popen(
        ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--no-default-browser-check", "--ignore-certificate-errors",
         f"--password-store={password_store}", f"--user-data-dir={user_data}", site.login_url],
        env=browser_env(sandbox), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        wait_slowly(lambda: "5 cookies for 2 domains" in check_config(sandbox, f"chromium:{user_data}"),
                    "Chromium to keep the five cookies")
    finally:
        kill_group(chromium)


def wait_slowly(condition, what):
    deadline = time.monotonic() + BROWSER_TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(1)


def kill_group(process):
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait(timeout=30)


def check_config(sandbox, browser):
    result = sandbox.run(args=["--check-config", "--cookies-from-browser", browser])
    return result.stdout


def start_trusting(sandbox, site, args):
    """Starts the binary in a private mount namespace whose CA bundle is the
    test's authority (libcurl reads the system's bundle); the machine's own
    file is untouched."""
    return subprocess.Popen(
        ["unshare", "--mount", "--propagation", "private", "sh", "-c",
         'mount --bind "$1" "$2" && shift 2 && exec "$@"', "sh", str(site.ca), CA_BUNDLE,
         str(sandbox.executable), *args],
        cwd=sandbox.root, env=sandbox.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True)


def download(sandbox, site, browser, verbose=True):
    config = run_config(sandbox, auto=False)
    config["downloadTarget"]["exts"] = ["png"]
    sandbox.write_config(config)
    site.clear_requests()
    sandbox.log_file.unlink(missing_ok=True)
    args = ["--cookies-from-browser", browser] + (["--verbose"] if verbose else [])
    return finish(sandbox, start_trusting(sandbox, site, args + site.series_urls()))


def sent_cookies(site, listener):
    """The cookie names each image request of `listener` carried."""
    return {tuple(sorted(part.split("=")[0] for part in (r["cookie"] or "").split("; ") if part))
            for r in site.requests() if r["listener"] == listener and r["target"] != "/login"}


def assert_sent_exactly_to_their_hosts(site):
    # Host cookies of 127.0.0.2 go to both of its ports; the Secure one over
    # https only; 127.0.0.3 gets its own alone.
    assert sent_cookies(site, "A") == {("hidden", "persist", "sess")}
    assert sent_cookies(site, "S") == {("hidden", "persist", "safe", "sess")}
    assert sent_cookies(site, "B") == {("other",)}
    assert {r["status"] for r in site.requests()} == {200}


def assert_no_value_shown(sandbox, result, site):
    places = {"log": result.log_text or "", "stderr": result.stderr, "stdout": result.stdout,
              "notifications": "\n".join(result.bodies + result.summaries),
              "queue": sandbox.queue_file.read_text() if sandbox.queue_file.exists() else ""}
    for place, text in places.items():
        for value in site.values.values():
            assert value not in text, f"a cookie value in the {place}"


def saved_count(sandbox):
    return sum(len(list(folder.iterdir())) for folder in series_folders(sandbox.download_dir))


def profile_state(profile):
    """Every file of the profile with its bytes' digest and its mtime."""
    state = {}
    for path in sorted(profile.rglob("*")):
        if path.is_file() and not path.is_symlink():
            info = path.stat()
            state[str(path.relative_to(profile))] = (
                hashlib.sha256(path.read_bytes()).hexdigest(), info.st_mtime_ns)
    return state


@needs_root
@needs("firefox-esr")
@needs("certutil")
def test_a_running_firefox_s_cookies_session_ones_included_reach_exactly_their_hosts(
        sandbox, site, tmp_path):
    profile = tmp_path / "firefox-profile"
    firefox = start_firefox(sandbox, profile, site)
    try:
        # The session store is written a moment after the last login page.
        wait_slowly(lambda: "5 cookies for 2 domains" in check_config(sandbox, f"firefox:{profile}"),
                    "Firefox to keep the five cookies")
        assert firefox.poll() is None
        result = download(sandbox, site, f"firefox:{profile}")
        assert firefox.poll() is None  # read while Firefox runs
    finally:
        kill_group(firefox)

    assert result.exit_code == 0, result.stderr
    assert saved_count(sandbox) == 6
    assert_sent_exactly_to_their_hosts(site)
    assert messages(result.log_records, FAILURE) == []
    assert f"cookies from firefox, profile {profile}: 5 read, 0 skipped, for 127.0.0.2, 127.0.0.3" \
        in result.stderr
    assert_no_value_shown(sandbox, result, site)

    # With the browser gone, the files stand still: a run changes none of
    # them, their times included, and leaves nothing beside them.
    before = profile_state(profile)
    again = download(sandbox, site, f"firefox:{profile}", verbose=False)
    assert again.exit_code == 0, again.stderr
    assert profile_state(profile) == before


@needs_root
@needs("chromium")
def test_chromium_without_a_keyring_v10_cookies_reach_exactly_their_hosts(sandbox, site, tmp_path):
    user_data = tmp_path / "chromium"
    run_chromium(sandbox, user_data, site, "basic")
    before = profile_state(user_data)

    result = download(sandbox, site, f"chromium:{user_data}")

    assert result.exit_code == 0, result.stderr
    assert saved_count(sandbox) == 6
    assert_sent_exactly_to_their_hosts(site)
    assert messages(result.log_records, FAILURE) == []
    assert f"profile {user_data / 'Default'}: 5 read, 0 skipped" in result.stderr
    assert_no_value_shown(sandbox, result, site)
    assert profile_state(user_data) == before


class Keyring:
    """gnome-keyring-daemon's Secret Service on the sandbox's session bus,
    its login keyring made and unlocked with a known password."""

    def __init__(self, sandbox):
        import dbus

        self.process = subprocess.Popen(
            ["gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"],
            env=sandbox.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        self.process.stdin.write(KEYRING_PASSWORD.encode())
        self.process.stdin.close()
        self.bus = dbus.bus.BusConnection(sandbox.bus.address)
        wait_until(lambda: self.bus.name_has_owner("org.freedesktop.secrets"), 30,
                   "the Secret Service")

    def lock(self):
        import dbus
        service = dbus.Interface(
            self.bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets"),
            "org.freedesktop.Secret.Service")
        service.Lock([dbus.ObjectPath("/org/freedesktop/secrets/aliases/default")])

    def stop(self):
        self.bus.close()
        kill_group(self.process)


@needs_root
@needs("chromium")
@needs("gnome-keyring-daemon")
def test_chromium_v11_cookies_need_the_unlocked_keyring_and_a_locked_one_sends_none(
        sandbox, site, tmp_path):
    user_data = tmp_path / "chromium"
    keyring = Keyring(sandbox)
    try:
        run_chromium(sandbox, user_data, site, "gnome-libsecret")
        with sqlite3.connect(f"file:{user_data / 'Default' / 'Cookies'}?mode=ro&immutable=1",
                             uri=True) as db:
            prefixes = {bytes(row[0][:3]) for row in db.execute("SELECT encrypted_value FROM cookies")}
        assert prefixes == {b"v11"}

        unlocked = download(sandbox, site, f"chromium:{user_data}")
        assert unlocked.exit_code == 0, unlocked.stderr
        assert_sent_exactly_to_their_hosts(site)
        assert messages(unlocked.log_records, FAILURE) == []

        keyring.lock()
        locked = download(sandbox, site, f"chromium:{user_data}")
    finally:
        keyring.stop()
    missing = download(sandbox, site, f"chromium:{user_data}")

    for result, reason in ((locked, KEYRING_LOCKED), (missing, NO_KEYRING)):
        assert result.exit_code == 3, result.stderr  # the run went on; the pages were refused
        records = messages(result.log_records, FAILURE, UNUSABLE)
        assert len(records) == 1, records
        [record] = records
        assert record == f"{UNUSABLE}{reason}（chromium、{user_data / 'Default'}）"
        assert record in result.stderr
        assert "0 read, 5 skipped" in result.stderr
        assert_no_value_shown(sandbox, result, site)
    assert {r["cookie"] for r in site.requests()} == {None}  # no garbage cookie


def test_an_unknown_browser_or_profile_is_one_failure_and_the_run_goes_on(sandbox, http_server):
    (http_server.root / "f").mkdir()
    (http_server.root / "f" / "p1.png").write_bytes(b"p1 " + os.urandom(32))
    config = run_config(sandbox, auto=False)
    config["downloadTarget"]["exts"] = ["png"]
    for setting, reason in (("opera", "知らないブラウザ"), ("firefox:nobody", NO_PROFILE),
                            (f"chromium:{sandbox.root / 'none'}", NO_PROFILE)):
        config["downloader"]["cookiesFromBrowser"] = setting
        sandbox.write_config(config)
        sandbox.log_file.unlink(missing_ok=True)
        result = sandbox.run(args=[http_server.url("f/p1.png")])
        assert result.exit_code == 0, result.stderr
        [record] = messages(result.log_records, FAILURE, UNUSABLE)
        assert record.startswith(UNUSABLE + reason), record
        assert record in result.stderr
    assert saved_count(sandbox) == 3


def write_firefox_profile(profile, count):
    profile.mkdir()
    with sqlite3.connect(profile / "cookies.sqlite") as db:
        db.execute("CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT"
                   " NULL DEFAULT '', name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER,"
                   " isSecure INTEGER, isHttpOnly INTEGER)")
        db.executemany("INSERT INTO moz_cookies (name, value, host, path, expiry, isSecure,"
                       " isHttpOnly) VALUES (?, ?, ?, '/', ?, 0, 0)",
                       [(f"n{i}", f"v{i}", f"h{i % 500}.example.org", 4_000_000_000_000)
                        for i in range(count)])


def test_no_copy_of_the_profile_outlives_a_killed_run(sandbox, tmp_path):
    profile = tmp_path / "ff"
    write_firefox_profile(profile, 10000)
    before = profile_state(profile)
    scratch = {name: tmp_path / name for name in ("tmp", "runtime")}
    for folder in scratch.values():
        folder.mkdir(mode=0o700)
    env = {"TMPDIR": str(scratch["tmp"]), "XDG_RUNTIME_DIR": str(scratch["runtime"])}
    shm_before = set(os.listdir("/dev/shm"))
    for delay in (0.0, 0.002, 0.005, 0.01, 0.02, 0.04, 0.08):
        process = sandbox.start(env=env,
                                args=["--check-config", "--cookies-from-browser", f"firefox:{profile}"])
        time.sleep(delay)
        process.send_signal(signal.SIGKILL)
        process.communicate(timeout=30)
    done = sandbox.run(env=env, args=["--check-config", "--cookies-from-browser", f"firefox:{profile}"])
    assert "10000 cookies for 500 domains" in done.stdout
    assert profile_state(profile) == before
    assert sorted(os.listdir(profile)) == ["cookies.sqlite"]
    for name, folder in scratch.items():
        assert os.listdir(folder) == [], name
    assert set(os.listdir("/dev/shm")) <= shm_before
