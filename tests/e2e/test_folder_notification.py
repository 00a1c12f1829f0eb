"""The closing notification offers to open the run's series folders. A
detached waiter posts it, ends the moment the user clicks or dismisses it,
and holds none of the run's files; a server without actions gets the same
notifications as ever, and nothing waits."""

import os
import time
import urllib.parse
from pathlib import Path

import pytest

from conftest import ALL_DONE, STARTED, run_config, series_folders, wait_until
from test_convert import make_image

WAITER_ARGUMENT = b"--folder-notification-waiter"
OPEN_FOLDER = "フォルダを開く"
ACTIONS = ["default", OPEN_FOLDER, "open-folder", OPEN_FOLDER]


def waiters(sandbox):
    """The process IDs of the folder waiters started from the sandbox's binary."""
    binary = os.path.realpath(sandbox.executable).encode()
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            argv = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if len(argv) > 1 and argv[0] == binary and argv[1] == WAITER_ARGUMENT:
            found.append(int(entry.name))
    return found


def open_descriptors(pid):
    fd_dir = Path(f"/proc/{pid}/fd")
    return {fd.name: os.readlink(fd) for fd in fd_dir.iterdir()}


def serve_two_series(sandbox, http_server, tmp_path):
    """Two series whose pages are converted: a PNG among JPEGs becomes a JPEG."""
    for folder in ("a", "b"):
        for name, fmt in (("p001.png", "png"), ("p002.jpg", "jpg")):
            path = http_server.root / folder / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(make_image(tmp_path, f"{folder}{name}", "12x8", fmt))
    sandbox.write_config(run_config(sandbox))
    return [http_server.url("a/p002.jpg"), http_server.url("b/p002.jpg")]


def folder_uri(folder):
    return "file://" + urllib.parse.quote(str(folder))


# (what the user does, whether the folders open)
EVENTS = [("default", True), ("open-folder", True), ("close", False), ("another", False)]


@pytest.mark.notification_capabilities("body body-markup actions")
@pytest.mark.parametrize("event, opens", EVENTS, ids=[e[0] for e in EVENTS])
def test_a_click_after_the_run_opens_its_series_folders(
        sandbox, http_server, file_manager, tmp_path, event, opens):
    addresses = serve_two_series(sandbox, http_server, tmp_path)

    result = sandbox.run(args=addresses)

    assert result.exit_code == 0, result.stderr
    assert result.bodies == [STARTED, ALL_DONE]
    started, closing = result.notifications
    assert (started.actions, started.hints) == ([], {})
    assert closing.actions == ACTIONS
    assert (closing.app_name, closing.summary, closing.body) == ("tovrin", "Tovrin", ALL_DONE)
    folders = series_folders(sandbox.download_dir)
    assert len(folders) == 2
    # The first page of the first series, as converted.
    image = urllib.parse.urlparse(str(closing.hints["image-path"]))
    assert image.scheme == "file"
    assert Path(urllib.parse.unquote(image.path)) == folders[0] / "p001.jpg"
    assert (folders[0] / "p001.jpg").is_file()

    [waiter] = waiters(sandbox)
    for fd, target in open_descriptors(waiter).items():
        assert target == "/dev/null" or not target.startswith("/"), (fd, target)
        assert str(sandbox.root) not in target
    assert os.readlink(f"/proc/{waiter}/cwd") == "/"

    notification_id = len(result.notifications)  # the mock numbers them from 1
    if event == "close":
        sandbox.daemon.close(notification_id)
    else:
        sandbox.daemon.invoke(notification_id, event)
    if opens:
        wait_until(lambda: file_manager.shown(), 1, "ShowFolders")
        assert file_manager.shown() == [[folder_uri(f) for f in folders]]
    if event == "another":
        time.sleep(0.5)  # another action of another notification: it still waits
        assert waiters(sandbox) == [waiter]
        sandbox.daemon.invoke(notification_id + 1, "default")
        time.sleep(0.5)
        assert waiters(sandbox) == [waiter]
        sandbox.daemon.close(notification_id)
    wait_until(lambda: not waiters(sandbox), 1, "the waiter's end")
    if not opens:
        assert file_manager.shown() == []


def test_without_actions_nothing_waits_and_the_notifications_are_as_before(
        sandbox, http_server, file_manager, tmp_path):
    addresses = serve_two_series(sandbox, http_server, tmp_path)

    result = sandbox.run(args=addresses)

    assert result.exit_code == 0, result.stderr
    assert [(n.app_name, n.replaces_id, n.app_icon, n.summary, n.body, n.actions, n.hints,
             n.expire_timeout) for n in result.notifications] == [
        ("tovrin", 0, "", "Tovrin", STARTED, [], {}, -1),
        ("tovrin", 0, "", "Tovrin", ALL_DONE, [], {}, -1)]
    assert waiters(sandbox) == []


@pytest.mark.notification_capabilities("body actions")
def test_a_run_that_filled_no_folder_offers_nothing(sandbox, http_server, file_manager):
    sandbox.write_config(run_config(sandbox))

    result = sandbox.run(args=[http_server.url("none/p002.jpg")])

    assert result.exit_code == 3
    assert all((n.actions, n.hints) == ([], {}) for n in result.notifications)
    assert waiters(sandbox) == []


@pytest.mark.notification_capabilities("body actions")
def test_the_waiter_ends_with_the_bus(sandbox, http_server, file_manager, tmp_path):
    addresses = serve_two_series(sandbox, http_server, tmp_path)
    result = sandbox.run(args=addresses)
    assert result.exit_code == 0, result.stderr
    [waiter] = waiters(sandbox)

    sandbox.bus.process.kill()

    wait_until(lambda: not waiters(sandbox), 1, "the waiter's end")
