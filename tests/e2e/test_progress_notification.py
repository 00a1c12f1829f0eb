"""The run's progress in a notification of its own, with the recording
notification server: redrawn in place at most once a second, its value
rising to 100 as each series ends, a stop button only where the server
offers actions, none for a short run, a series of one number, a server
without body or notification.progress false; the other notifications as
they always were; the stop button stops the run as SIGTERM does."""

import signal
import struct
import time
import zlib

import pytest

from conftest import (
    ALL_DONE, HANDED_OVER, SERIES_INTERRUPTED, STARTED, STATUS, HttpServer, finish, messages,
    read_queue, run_config, series_folders, wait_until)

STOP_LABEL = "中止"
STOPPED = "ダウンロードを中止しました。次回の実行で続きから再開します。"
SLOW = 0.12  # seconds the slow server waits before each answer


def png(n):
    """A 4x4 PNG of one colour that differs with `n`."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    colour = bytes([(n * 37) % 256, (n * 91) % 256, (n * 53) % 256])
    raw = b"".join(b"\x00" + colour * 4 for _ in range(4))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def serve_pages(server, folder, count, missing=()):
    """p001.png .. p<count>.png, each a different picture; returns the
    address of the last."""
    (server.root / folder).mkdir(parents=True, exist_ok=True)
    for n in range(1, count + 1):
        if n not in missing:
            (server.root / folder / f"p{n:03}.png").write_bytes(png(n))
    return server.url(f"{folder}/p{count:03}.png")


@pytest.fixture
def slow_server(tmp_path):
    server = HttpServer(tmp_path / "slow-www", tmp_path / "slow", ["--delay", str(SLOW)])
    yield server
    server.stop()


@pytest.fixture(autouse=True)
def slow_dir(tmp_path):
    (tmp_path / "slow").mkdir()


def configure(sandbox, progress=None, force=""):
    config = run_config(sandbox)
    config["downloader"]["parallelRequests"] = 1  # one request at a time: a steady pace
    config["downloadTarget"]["exts"] = ["webp", "png"]
    config["convertable"]["force"] = force
    if progress is not None:
        config["notification"] = {"progress": progress}
    sandbox.write_config(config)


def hint(notification, name):
    return notification.hints[name]


def as_fields(n):
    return (n.app_name, n.replaces_id, n.app_icon, n.summary, n.body, n.actions, n.hints,
            n.expire_timeout)


@pytest.mark.notification_capabilities("body body-markup actions")
def test_progress_is_redrawn_in_place_and_rises_to_100(sandbox, slow_server):
    configure(sandbox)
    first = serve_pages(slow_server, "a", 30)
    second = serve_pages(slow_server, "b", 20)

    result = sandbox.run(args=[first, second])

    assert result.exit_code == 0, result.stderr
    # The notifications of every run are as they always were.
    assert as_fields(result.notifications[0]) == ("tovrin", 0, "", "Tovrin", STARTED, [], {}, -1)
    assert result.bodies == [STARTED, ALL_DONE]
    timed = [(when, n) for when, n in sandbox.daemon.timed_notifications()
             if n.hints.get("category") == "transfer"]
    assert len(timed) >= 4, result.stderr
    drawn = [n for _, n in timed]
    # One notification of its own, redrawn through replaces_id.
    assert drawn[0].replaces_id == 0
    own_id = 2  # the server numbers new notifications: the start notification is 1
    assert all(n.replaces_id == own_id for n in drawn[1:])
    # At most one redraw a second: no two in the same second of the server's
    # clock, but for the full bar drawn as the notification goes.
    seconds = [when for when, _ in timed[:-1]]
    assert seconds == sorted(set(seconds))
    assert len(drawn) <= result.duration + 2
    for n in drawn:
        assert (n.app_name, n.summary, n.expire_timeout) == ("tovrin", "Tovrin", 0)
        assert n.actions == ["stop", STOP_LABEL]
        assert (hint(n, "category"), hint(n, "transient"), hint(n, "suppress-sound")) == (
            "transfer", True, True)
        assert 0 <= hint(n, "value") <= 100
        assert n.body.split("\n")[1].startswith(("番号 ", "変換中"))
    # Each series' value rises, and the first reaches 100 before the second starts.
    of_first = [hint(n, "value") for n in drawn if n.body.startswith("p030.png（1/2）\n")]
    of_second = [hint(n, "value") for n in drawn if n.body.startswith("p020.png（2/2）\n")]
    assert len(of_first) + len(of_second) == len(drawn)
    assert of_first and of_second
    assert of_first == sorted(of_first) and of_second == sorted(of_second)
    assert of_first[0] < 100 and of_first[-1] == 100
    # The last series' bar is full before the notification goes.
    assert of_second[-1] == 100
    # Taken away just before the closing notification.
    calls = [name for name, _ in sandbox.daemon.calls()]
    closed = [i for i, (name, args) in enumerate(sandbox.daemon.calls())
              if name == "CloseNotification" and int(args[0]) == own_id]
    assert len(closed) == 1
    assert calls[closed[0] + 1:].count("Notify") == 1


@pytest.mark.notification_capabilities("body body-markup")
def test_without_actions_there_is_no_button(sandbox, slow_server):
    configure(sandbox)
    result = sandbox.run(args=[serve_pages(slow_server, "a", 30)])

    assert result.exit_code == 0, result.stderr
    drawn = sandbox.daemon.progress_notifications()
    assert drawn
    assert all(n.actions == [] for n in drawn)
    assert [as_fields(n) for n in result.notifications] == [
        ("tovrin", 0, "", "Tovrin", STARTED, [], {}, -1),
        ("tovrin", 0, "", "Tovrin", ALL_DONE, [], {}, -1)]


# (what, pages, the script of the server, notification.progress, whether
# the run is slow enough to show progress otherwise)
NO_PROGRESS = [
    pytest.param(5, {}, None, False, id="a run within 2 s"),
    pytest.param(1, {"/a/p001.png": {"stall": 3}}, None, True, id="a series of one number"),
    pytest.param(30, {}, False, True, id="notification.progress false"),
    pytest.param(30, {}, True, True, id="a server without body",
                 marks=pytest.mark.notification_capabilities("actions icon-static")),
]


@pytest.mark.parametrize("pages, script, progress, slow", NO_PROGRESS)
def test_no_progress_is_shown(sandbox, http_server, slow_server, pages, script, progress, slow):
    server = slow_server if slow else http_server
    server.set_script(script)
    configure(sandbox, progress)

    result = sandbox.run(args=[serve_pages(server, "a", pages)])

    assert result.exit_code == 0, result.stderr
    if slow:
        assert result.duration > 2.5
    assert sandbox.daemon.progress_notifications() == []
    assert result.bodies == [STARTED, ALL_DONE]
    assert sandbox.daemon.calls("CloseNotification") == []


@pytest.mark.notification_capabilities("body actions")
def test_the_stop_button_stops_the_run_as_sigterm_does(sandbox, slow_server):
    configure(sandbox, force="webp")
    address = serve_pages(slow_server, "a", 60)
    waiting = serve_pages(slow_server, "b", 3)
    process = sandbox.start(args=[address, waiting])
    try:
        wait_until(lambda: sandbox.daemon.progress_notifications(), 30, "the progress")
        [first, *_] = sandbox.daemon.progress_notifications()
        own_id = 2
        # A click on the notification itself is no stop.
        sandbox.daemon.invoke(own_id, "default")
        time.sleep(1.5)
        assert process.poll() is None
        pressed = time.monotonic()
        sandbox.daemon.invoke(own_id, "stop")
        stopped = finish(sandbox, process, timeout=30, started=pressed)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()

    assert stopped.duration < 2, stopped.duration
    assert stopped.exit_code == -signal.SIGTERM
    assert stopped.bodies == [STARTED, STOPPED]
    assert [args[0] for _, args in sandbox.daemon.calls("CloseNotification")] == [own_id]
    # Where a signal leaves it: the series kept for the next run, the rest waiting.
    queue = read_queue(sandbox)
    assert queue["webImgUrls"] == [address, waiting]
    assert queue["seriesProgress"][address]["walkFinished"] is False
    assert messages(stopped.log_records, STATUS, SERIES_INTERRUPTED) == [
        SERIES_INTERRUPTED + address]
    # The pages converted during the walk are not applied: every page saved
    # is there as downloaded, none converted.
    [folder] = series_folders(sandbox.download_dir)
    names = sorted(p.name for p in folder.iterdir())
    assert names and all(name.endswith(".png") for name in names)
    for name in names:
        assert (folder / name).read_bytes() == png(int(name[1:4]))


@pytest.mark.notification_capabilities("body actions")
def test_the_place_follows_a_series_handed_over(sandbox, slow_server, side_channel, tmp_path):
    configure(sandbox)
    first = serve_pages(slow_server, "a", 40)
    second = serve_pages(slow_server, "b", 20)
    release = tmp_path / "release"
    slow_server.set_script({"/a/p001.png": {"until": str(release)}})  # held until handed over
    worker = sandbox.start(args=[first])
    try:
        wait_until(lambda: sandbox.daemon.progress_notifications(), 30, "the progress")
        handed = finish(sandbox, sandbox.start(args=[second], env=side_channel.env),
                        daemon=side_channel.daemon, timeout=30)
        assert handed.exit_code == 0, handed.stderr
        assert side_channel.bodies() == [HANDED_OVER]
        release.touch()
        result = finish(sandbox, worker)
    finally:
        release.touch()
        if worker.poll() is None:
            worker.kill()
            worker.communicate()

    assert result.exit_code == 0, result.stderr
    heads = [n.body.split("\n")[0] for n in sandbox.daemon.progress_notifications()]
    # Alone at first; the place of the running series counts the series
    # handed over from then on, and that series comes second.
    alone = heads.count("p040.png")
    assert alone >= 1 and heads[:alone] == ["p040.png"] * alone
    rest = heads[alone:]
    first_place = rest.count("p040.png（1/2）")
    assert first_place >= 1
    assert rest == ["p040.png（1/2）"] * first_place + ["p020.png（2/2）"] * (len(rest) - first_place)
    assert len(rest) > first_place


def test_a_wait_counts_down(sandbox, http_server):
    configure(sandbox)
    address = serve_pages(http_server, "a", 5)
    # The first page is answered after the 6 s its server asks for.
    http_server.set_script({"/a/p005.png": {"statuses": [429, 200],
                                            "headers": {"Retry-After": "6"}}})

    result = sandbox.run(args=[address])

    assert result.exit_code == 0, result.stderr
    timed = [(when, n) for when, n in sandbox.daemon.timed_notifications() if n.hints.get(
        "category") == "transfer" and "待機中 " in n.body]
    seconds = [int(n.body.split("待機中 ")[1].split("秒")[0]) for _, n in timed]
    # Drawn again as each second goes, and no more often.
    assert len(seconds) >= 3, seconds
    assert seconds == sorted(set(seconds), reverse=True) and seconds[0] <= 6
    whens = [when for when, _ in timed]
    assert whens == sorted(set(whens))
