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

from conftest import (FAILURE, PYTHON, SOURCE_DIR, HttpServer, finish, messages, run_config,
                      serve_series, series_folders, stop, wait_for_request, wait_until)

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
user_pref("network.trr.mode", 5);
user_pref("dom.security.https_first", false);
user_pref("dom.security.https_only_mode", false);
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
    browse_until(sandbox, ["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                           "--no-first-run", "--no-default-browser-check",
                           "--ignore-certificate-errors", f"--password-store={password_store}",
                           f"--user-data-dir={user_data}", site.login_url],
                 f"chromium:{user_data}", "5 cookies for 2 domains")


def browse_until(sandbox, argv, setting, kept):
    """Runs the browser `argv` until --check-config of `setting` says `kept`,
    then ends it."""
    browser = subprocess.Popen(argv, env=browser_env(sandbox), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        wait_slowly(lambda: kept in check_config(sandbox, setting), f"the browser to keep {kept}")
    finally:
        kill_group(browser)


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
    # Each series names its own site's domains, an IP address being a site alone.
    read = f"cookies from firefox, profile {profile}: 5 read, 0 skipped"
    assert result.stderr.count(f"{read}, 4 for the site 127.0.0.2: 127.0.0.2\n") == 2
    assert result.stderr.count(f"{read}, 1 for the site 127.0.0.3: 127.0.0.3\n") == 1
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


# --- Sites under a public suffix ---------------------------------------------

SUFFIX_HOSTS = ["a.example.co.uk", "other.co.uk", "badexample.co.uk", "bob.github.io",
                "alice.github.io"]


def private_hosts(hosts_file, argv):
    """`argv` in a private mount namespace whose /etc/hosts is `hosts_file`:
    the binding ends with the processes, and the machine's file is untouched."""
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount --bind "$1" /etc/hosts && shift && exec "$@"', "sh", str(hosts_file), *argv]


def cookie_names(header):
    return sorted(part.split("=")[0] for part in (header or "").split("; ") if part)


def sent_by_host(headers_file):
    """Each host asked, with the set of cookie-name lists its requests carried."""
    sent = {}
    for line in headers_file.read_text().splitlines():
        headers = json.loads(line)["headers"]
        host = headers["Host"].rsplit(":", 1)[0]
        sent.setdefault(host, set()).add(tuple(cookie_names(headers.get("Cookie"))))
    return sent


def plant_cookie(database, copy_of, name, host):
    """A row like `copy_of`'s with another name and host, as a page could not
    have set it."""
    with sqlite3.connect(database) as db:
        db.row_factory = sqlite3.Row
        row = dict(db.execute("SELECT * FROM moz_cookies WHERE name = ?", (copy_of,)).fetchone())
        row.pop("id")
        row.update(name=name, value=f"planted-{secrets.token_hex(4)}", host=host)
        db.execute(f"INSERT INTO moz_cookies ({', '.join(row)}) VALUES ({', '.join('?' * len(row))})",
                   list(row.values()))


@needs_root
@needs("firefox-esr")
def test_a_series_reads_its_own_site_by_the_public_suffix_list(sandbox, tmp_path):
    server = HttpServer(tmp_path / "www", tmp_path, ("--headers", str(tmp_path / "headers.jsonl")))
    try:
        hosts = tmp_path / "hosts"
        hosts.write_text("127.0.0.1 localhost\n" + "".join(f"127.0.0.1 {h}\n" for h in SUFFIX_HOSTS))
        at = lambda host, path: f"http://{host}:{server.port}{path}"
        day = "; Max-Age=86400; Path=/"
        # The login: a chain of redirects, each host setting its cookies; the
        # browser refuses those for co.uk and github.io themselves.
        server.set_script({
            "/l/1": {"redirect": at("other.co.uk", "/l/2"), "headers": {"Set-Cookie": [
                "own=o" + day, "dom=d; Domain=example.co.uk" + day, "sup=s; Domain=co.uk" + day]}},
            "/l/2": {"redirect": at("badexample.co.uk", "/l/3"), "headers": {"Set-Cookie": [
                "oth=o" + day, "othd=d; Domain=other.co.uk" + day]}},
            "/l/3": {"redirect": at("bob.github.io", "/l/4"),
                     "headers": {"Set-Cookie": ["bad=b" + day]}},
            "/l/4": {"redirect": at("alice.github.io", "/l/5"), "headers": {"Set-Cookie": [
                "bob=b" + day, "bobd=d; Domain=bob.github.io" + day, "gh=g; Domain=github.io" + day]}},
            "/l/5": {"body": "<p>in</p>", "content_type": "text/html", "headers": {"Set-Cookie": [
                "al=a" + day, "ald=d; Domain=alice.github.io" + day]}},
            # Each series' top page is on a sibling site.
            "/s/p2.png": {"redirect": at("other.co.uk", "/t/p2.png")},
            "/g/p2.png": {"redirect": at("alice.github.io", "/u/p2.png")},
        })
        serve_series(server, "s", ["p1.png"])
        serve_series(server, "t", ["p2.png"])
        serve_series(server, "g", ["p1.png"])
        serve_series(server, "u", ["p2.png"])

        profile = tmp_path / "firefox-profile"
        profile.mkdir()
        (profile / "user.js").write_text(FIREFOX_PREFS)
        browse_until(sandbox, private_hosts(hosts, [
            "firefox-esr", "--headless", "--no-remote", "--profile", str(profile),
            at("a.example.co.uk", "/l/1")]), f"firefox:{profile}", "9 cookies for 6 domains")
        plant_cookie(profile / "cookies.sqlite", "own", "planted", ".co.uk")
        plant_cookie(profile / "cookies.sqlite", "bob", "plantgh", ".github.io")

        checked = check_config(sandbox, f"firefox:{profile}")
        assert "9 cookies for 6 domains" in checked  # the planted ones are skipped
        assert "  site example.co.uk: a.example.co.uk, example.co.uk\n" in checked
        assert "  site github.io" not in checked and "  site co.uk" not in checked

        config = run_config(sandbox, auto=False)
        config["downloadTarget"]["exts"] = ["png"]
        sandbox.write_config(config)
        (tmp_path / "headers.jsonl").write_text("")
        process = subprocess.Popen(
            private_hosts(hosts, [str(sandbox.executable), "--verbose", "--cookies-from-browser",
                                  f"firefox:{profile}", at("a.example.co.uk", "/s/p2.png"),
                                  at("bob.github.io", "/g/p2.png")]),
            cwd=sandbox.root, env=sandbox.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)
        result = finish(sandbox, process)
    finally:
        server.stop()

    assert result.exit_code == 0, result.stderr
    assert saved_count(sandbox) == 4
    # A redirect to a sibling site carries nothing; no cookie of a public
    # suffix goes anywhere.
    assert sent_by_host(tmp_path / "headers.jsonl") == {
        "a.example.co.uk": {("dom", "own")}, "other.co.uk": {()},
        "bob.github.io": {("bob", "bobd")}, "alice.github.io": {()}}
    read = f"cookies from firefox, profile {profile}: 9 read, 2 skipped"
    assert f"{read}, 2 for the site example.co.uk: a.example.co.uk, example.co.uk\n" in result.stderr
    assert f"{read}, 2 for the site bob.github.io: bob.github.io\n" in result.stderr
    assert messages(result.log_records, FAILURE) == []


# --- A crowded host ----------------------------------------------------------

def write_crowded_profile(profile, fillers, value_bytes, host):
    """A Firefox profile with `fillers` cookies of `value_bytes` and the
    login `asess` for `host`."""
    profile.mkdir()
    with sqlite3.connect(profile / "cookies.sqlite") as db:
        db.execute("CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT"
                   " NULL DEFAULT '', name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER,"
                   " isSecure INTEGER, isHttpOnly INTEGER)")
        rows = [(f"f{i:03}", "v" * value_bytes, host, "/") for i in range(fillers)]
        rows.append(("asess", "login-" + secrets.token_hex(8), host, "/c"))
        db.executemany("INSERT INTO moz_cookies (name, value, host, path, expiry, isSecure,"
                       " isHttpOnly) VALUES (?, ?, ?, ?, 4000000000000, 0, 0)", rows)


@pytest.mark.parametrize("fillers,value_bytes", [(170, 8), (110, 80)])
def test_every_cookie_of_a_crowded_host_goes_out_with_the_login(sandbox, tmp_path, fillers,
                                                                 value_bytes):
    server = HttpServer(tmp_path / "www", tmp_path, ("--headers", str(tmp_path / "headers.jsonl")))
    try:
        serve_series(server, "c", ["p1.png", "p2.png"])
        profile = tmp_path / "ff"
        write_crowded_profile(profile, fillers, value_bytes, "127.0.0.1")
        config = run_config(sandbox, auto=False)
        config["downloadTarget"]["exts"] = ["png"]
        sandbox.write_config(config)
        result = sandbox.run(args=["--verbose", "--cookies-from-browser", f"firefox:{profile}",
                                   server.url("c/p2.png")])
        lines = [json.loads(line)["lines"] for line in (tmp_path / "headers.jsonl").read_text()
                 .splitlines()]
    finally:
        server.stop()
    assert result.exit_code == 0, result.stderr
    assert saved_count(sandbox) == 2
    wanted = sorted([f"f{i:03}" for i in range(fillers)] + ["asess"])
    for request in lines:
        cookies = [value for name, value in request if name.lower() == "cookie"]
        assert len(cookies) == 1  # one line
        assert cookie_names(cookies[0]) == wanted
        assert cookies[0].startswith("asess=")  # the longer path first
    assert messages(result.log_records, FAILURE) == []


# --- The keyring and the default profile -------------------------------------

@needs_root
@needs("chromium")
@needs("gnome-keyring-daemon")
def test_a_keyring_daemon_restarted_between_two_series_still_answers(
        sandbox, site, http_server, tmp_path):
    user_data = tmp_path / "chromium"
    keyring = Keyring(sandbox)
    try:
        run_chromium(sandbox, user_data, site, "gnome-libsecret")
        # The first series waits on its page while the daemon is replaced.
        serve_series(http_server, "k", ["p1.png"])
        http_server.set_script({"/k/p1.png": {"stall": 6}})
        config = run_config(sandbox, auto=False)
        config["downloadTarget"]["exts"] = ["png"]
        sandbox.write_config(config)
        site.clear_requests()
        process = start_trusting(sandbox, site, ["--verbose", "--cookies-from-browser",
                                                 f"chromium:{user_data}", http_server.url("k/p1.png"),
                                                 *site.series_urls()])
        wait_for_request(http_server, "/k/p1.png")
        keyring.stop()
        keyring = Keyring(sandbox)
        result = finish(sandbox, process)
    finally:
        keyring.stop()
    assert result.exit_code == 0, result.stderr
    assert messages(result.log_records, FAILURE) == []
    assert_sent_exactly_to_their_hosts(site)
    assert result.stderr.count(f"profile {user_data / 'Default'}: 5 read, 0 skipped") == 4


def test_a_missing_install_default_gives_way_to_default_1_then_the_only_profile(sandbox, tmp_path):
    root = sandbox.home / ".mozilla" / "firefox"
    root.mkdir(parents=True)
    write_firefox_profile(root / "xyz.default", 3)
    write_firefox_profile(root / "abc.work", 5)
    install = "[Install4F96D1932A9F858E]\nDefault=gone.default-release\nLocked=1\n\n"
    for ini, profile, count in (
            (install + "[Profile1]\nName=work\nPath=abc.work\n\n"
             "[Profile0]\nName=default\nPath=xyz.default\nDefault=1\n", "xyz.default", 3),
            (install + "[Profile0]\nName=work\nIsRelative=1\nPath=abc.work\n", "abc.work", 5)):
        (root / "profiles.ini").write_text(ini)
        checked = check_config(sandbox, "firefox")
        assert f"cookies from firefox, profile {root / profile}: {count} cookies" in checked, checked
        assert NO_PROFILE not in checked
