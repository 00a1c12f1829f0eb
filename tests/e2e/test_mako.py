"""The progress notification and its stop button with a real notification
daemon: mako under a headless sway. A 60-page series behind a slow server
shows its progress, redrawn; makoctl presses the stop button, the run ends
within 2 s and leaves the series in the queue; the next run resumes it in
the same folder without asking again for a page it saved, and ends with the
files and failure records of a run that was never stopped."""

import re
import signal
import time

from conftest import (
    FAILURE, STATUS, HttpServer, Sandbox, finish, folder_contents, messages,
    read_queue, series_folders, wait_until)
from test_progress_notification import SLOW, STOPPED, configure, serve_pages

RESUMED = "中断した連番を同じフォルダで再開する。："
NOT_DOWNLOADED = "ダウンロードできず。："
REASON = re.compile(r"^ダウンロード失敗の理由：(.*)：(\d+)件$")
# Missing, and reached only after the stop: a number that failed before a
# stop is asked again when the series resumes.
MISSING = (10,)


def failure_records(records):
    """The numbers that failed, and how many failed for each reason."""
    reasons = {}
    for message in messages(records, FAILURE):
        match = REASON.match(message)
        if match:
            reasons[match.group(1)] = reasons.get(match.group(1), 0) + int(match.group(2))
    return sorted(messages(records, FAILURE, NOT_DOWNLOADED)), reasons


def desktop_sandbox(tmp_path, name, tovrin_binary, xvfb, desktop):
    root = tmp_path / name
    root.mkdir()
    sandbox = Sandbox(root, tovrin_binary, xvfb, desktop, None)
    configure(sandbox, force="webp")
    return sandbox


def test_makoctl_stops_the_run_and_the_next_run_resumes_it(tmp_path, tovrin_binary, xvfb,
                                                           mako_desktop):
    (tmp_path / "slow").mkdir()
    server = HttpServer(tmp_path / "www", tmp_path / "slow", ["--delay", str(SLOW)])
    try:
        address = serve_pages(server, "s", 60, missing=MISSING)

        # The run as it goes when nobody stops it.
        reference = desktop_sandbox(tmp_path, "reference", tovrin_binary, xvfb, mako_desktop)
        whole = reference.run(args=[address])
        assert whole.exit_code == 3, whole.stderr  # page 30 is missing
        [whole_folder] = series_folders(reference.download_dir)
        assert mako_desktop.makoctl("dismiss", "--all").returncode == 0

        sandbox = desktop_sandbox(tmp_path, "stopped", tovrin_binary, xvfb, mako_desktop)
        process = sandbox.start(args=[address])
        try:
            bodies = {}

            def redrawn():
                for shown in mako_desktop.shown():
                    if shown["category"] == "transfer" and shown["app-name"] == "tovrin":
                        bodies.setdefault(shown["id"], set()).add(shown["body"])
                return any(len(seen) >= 2 for seen in bodies.values())

            wait_until(redrawn, 30, "the progress notification, redrawn")
            [(progress_id, seen)] = bodies.items()
            assert all(body.startswith("p060.png\n") for body in seen), seen
            [shown] = [n for n in mako_desktop.shown() if n["id"] == progress_id]
            assert shown["actions"] == {"stop": "中止"}
            assert process.poll() is None

            pressed = time.monotonic()
            assert mako_desktop.makoctl("invoke", "-n", str(progress_id), "stop").returncode == 0
            stopped = finish(sandbox, process, timeout=30, started=pressed)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()

        assert stopped.duration < 2, stopped.duration
        assert stopped.exit_code == -signal.SIGTERM
        on_screen = mako_desktop.shown()
        assert [n for n in on_screen if n["category"] == "transfer"] == []
        assert STOPPED in [n["body"] for n in on_screen]
        queue = read_queue(sandbox)
        assert queue["webImgUrls"] == [address]
        assert queue["seriesProgress"][address]["walkFinished"] is False
        [folder] = series_folders(sandbox.download_dir)
        saved = sorted(p.name for p in folder.iterdir())
        assert saved and len(saved) < 59

        asked_before = len(server.requests())
        resumed = sandbox.run(args=[address])
        assert resumed.exit_code == 3, resumed.stderr
        assert messages(resumed.log_records, STATUS, RESUMED) == [
            RESUMED + address + "：" + folder.as_uri() + "/"]
        asked_again = server.requests()[asked_before:]
        assert [name for name in saved if f"/s/{name}" in asked_again] == []
        assert series_folders(sandbox.download_dir) == [folder]
        assert folder_contents(folder) == folder_contents(whole_folder)
        assert all(name.endswith(".webp") for name in folder_contents(folder))
        # The log the two runs share holds the records of both.
        assert failure_records(resumed.log_records) == failure_records(whole.log_records)
        assert failure_records(whole.log_records) == (
            [NOT_DOWNLOADED + server.url("s/p10.xxx")], {"HTTP 404": 1})
    finally:
        server.stop()
