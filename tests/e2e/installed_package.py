"""The installed Debian package, as its autopkgtest runs it: /usr/bin/tovrin
run by an unprivileged user the test creates (own home, the session's X
clipboard, a private session bus that user may reach), then that user
removed. Not collected by the suite: debian/tests/installed-run names it.
Needs root and the package installed."""

import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile
import uuid
from pathlib import Path

import pytest

from conftest import (BUS_CONFIG, RUN_TIMEOUT, SOURCE_DIR, NotificationDaemon, parse_log,
                      stop)

sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))
import demo  # noqa: E402

PACKAGE = "tovrin"
INSTALLED = Path("/usr/bin/tovrin")


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, timeout=120, **kwargs)
    assert result.returncode == 0, f"{command}: {result.stdout}{result.stderr}"
    return result


@pytest.fixture
def installed():
    assert os.geteuid() == 0, "the test adds a user: run it as root"
    status = run(["dpkg-query", "-W", "-f=${Status}", PACKAGE]).stdout.split()
    assert "installed" in status, f"the {PACKAGE} package is not installed: {status}"
    return run(["dpkg-query", "-W", "-f=${Depends}\n${Recommends}\n", PACKAGE]).stdout


@pytest.fixture
def user():
    """An unprivileged user with its own home, removed afterwards."""
    name = "tovrin-e2e-" + uuid.uuid4().hex[:8]
    home = Path(tempfile.mkdtemp(prefix="tovrin-e2e-home-", dir="/tmp")) / name
    home.parent.chmod(0o755)
    run(["useradd", "--create-home", "--home-dir", str(home), "--shell", "/bin/sh",
         "--user-group", name])
    try:
        yield pwd.getpwnam(name)
    finally:
        subprocess.run(["userdel", "--remove", name], capture_output=True, timeout=60)
        shutil.rmtree(home.parent, ignore_errors=True)


class UserBus:
    """A private session bus whose socket `user` may reach and use."""

    def __init__(self, user):
        self.runtime_dir = Path(tempfile.mkdtemp(prefix="tovrin-e2e-run-", dir="/tmp"))
        os.chown(self.runtime_dir, user.pw_uid, user.pw_gid)
        self.runtime_dir.chmod(0o700)
        config = Path(tempfile.mkdtemp(prefix="tovrin-e2e-bus-", dir="/tmp")) / "bus.conf"
        self.config_dir = config.parent
        # The session bus of the test runs as root and admits the user too.
        config.write_text(BUS_CONFIG.format(socket=self.runtime_dir / "bus").replace(
            '<allow own="*"/>', '<allow own="*"/>\n    <allow user="*"/>'))
        self.process = subprocess.Popen(
            ["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile",
             "--print-address=1"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        os.chmod(self.runtime_dir / "bus", 0o777)

    def stop(self):
        stop(self.process)
        shutil.rmtree(self.runtime_dir, ignore_errors=True)
        shutil.rmtree(self.config_dir, ignore_errors=True)


@pytest.fixture
def user_bus(user):
    bus = UserBus(user)
    if not bus.address:
        bus.stop()
        pytest.fail("dbus-daemon did not start")
    daemon = NotificationDaemon(bus.address, None)
    yield bus, daemon
    daemon.stop()
    bus.stop()


def files_under(folder):
    """Every path under `folder` with its permission bits."""
    return {str(p.relative_to(folder)): stat.S_IMODE(p.lstat().st_mode)
            for p in sorted(folder.rglob("*"))}


def test_package_installs_and_runs_for_an_unprivileged_user(installed, user, user_bus, xvfb,
                                                            clipboard, http_server):
    bus, daemon = user_bus
    home = Path(user.pw_dir)

    # What the package holds: the stripped tool, its desktop entry, manual
    # page and bash completion.
    listed = run(["dpkg", "-L", PACKAGE]).stdout.split()
    completion = "/usr/share/bash-completion/completions/tovrin"
    for path in ("/usr/bin/tovrin", "/usr/share/applications/tovrin.desktop",
                 "/usr/share/man/man1/tovrin.1.gz", completion):
        assert path in listed
    completed = run(["bash", "-c", f"source {completion}; COMP_WORDS=(tovrin -); COMP_CWORD=1; "
                     "_tovrin; echo ${COMPREPLY[@]}"]).stdout.split()
    assert sorted(completed) == ["--archive", "--check-config", "--cookies-from-browser", "--help",
                                 "--queue", "--trace", "--verbose", "--version", "-V", "-h", "-v"]
    assert "Exec=/usr/bin/tovrin\n" in Path("/usr/share/applications/tovrin.desktop").read_text()
    described = run(["file", "-L", str(INSTALLED)]).stdout
    assert ", stripped" in described and "debug_info" not in described, described
    depends, recommends = installed.splitlines()
    assert "libc6" in depends and "libcurl" in depends
    assert recommends == ("wl-clipboard, xclip, fonts-noto-cjk, publicsuffix, "
                          "notification-daemon | dunst | mako-notifier")
    assert Path("/usr/share/doc/tovrin/README.md.gz").is_file() or \
        Path("/usr/share/doc/tovrin/README.md").is_file()

    demo.make_sample_series(http_server.root / "book")
    clipboard.set_text(http_server.url("book/page008.jpg"))
    env = {
        "HOME": str(home), "USER": user.pw_name, "LOGNAME": user.pw_name,
        "PATH": "/usr/local/bin:/usr/bin:/bin", "DISPLAY": xvfb,
        "DBUS_SESSION_BUS_ADDRESS": bus.address, "XDG_RUNTIME_DIR": str(bus.runtime_dir),
        "LANG": "C.UTF-8",
    }
    # Started by its bare name from the home folder, as a shortcut would.
    result = subprocess.run(["tovrin"], cwd=home, env=env, user=user.pw_uid,
                            group=user.pw_gid, extra_groups=[], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=RUN_TIMEOUT)

    assert result.returncode == 0, [n.body for n in daemon.notifications()]
    assert [n.body for n in daemon.notifications()] == [
        "ダウンロードを開始します。",
        "全処理完了。ただし失敗があります。\nダウンロード失敗したファイル：1"]
    folders = list((home / "Desktop" / "tovrin_dl").iterdir())
    assert len(folders) == 1
    assert sorted(p.name for p in folders[0].iterdir()) == [
        demo.page_name(n, "webp") for n in sorted(demo.PAGES)]

    config_dir = home / ".config" / "tovrin"
    state_dir = home / ".local" / "state" / "tovrin"
    assert files_under(config_dir) == {"tovrin_config.json": 0o600}
    assert files_under(state_dir) == {"tovrin.log": 0o600, "tovrin_que.txt": 0o600}
    for folder in (config_dir, state_dir):
        assert stat.S_IMODE(folder.stat().st_mode) == 0o700
        assert folder.stat().st_uid == user.pw_uid
    records = parse_log((state_dir / "tovrin.log").read_text(encoding="utf-8"))
    assert any(r.message.endswith("/book/page5.xxx") for r in records)
    assert not any(home.glob("tovrin*"))  # nothing in the current folder
    owned = run(["find", "/usr", "-xdev", "-user", user.pw_name]).stdout
    assert owned == ""
    assert sorted(p.name for p in Path("/usr/bin").glob("tovrin*")) == ["tovrin"]
