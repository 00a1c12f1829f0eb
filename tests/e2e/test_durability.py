"""Nothing lost when the worker dies or the disk is full: queued URLs stay
in the queue file until started, the worker's liveness lock tells a dead
worker from a live one (also across PID namespaces), and writes to the
queue and log files never leave them torn."""

import json
import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import (
    closing_urls, serve_short_series, top_path,
    ALL_DONE, HANDED_OVER, IDLE_QUEUE, LOG_RECORD, SERIES_DONE, STARTED, STATUS, TOOK_OVER,
    finish, messages, queue_holds, read_queue, run_config, seed_log, serve_series,
    series_folders, wait_for_request, wait_until)


def in_progress(sandbox):
    record = read_queue(sandbox) or {}
    return record.get("worker", {}).get("acquired", {}).get("inProgress")


def start_worker(sandbox, clipboard, text, argv_prefix=None):
    clipboard.set_text(text)
    if argv_prefix:
        process = subprocess.Popen(
            argv_prefix + [str(sandbox.executable)], cwd=sandbox.root, env=sandbox.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    else:
        process = sandbox.start()
    wait_until(lambda: queue_holds(sandbox, lambda q: "acquired" in q["worker"]), 30,
               "the run to take the worker role")
    return process


def stop_worker(worker, signal_number):
    worker.send_signal(signal_number)
    worker.communicate(timeout=30)


def requires_root():
    if os.geteuid() != 0:
        pytest.skip("needs root (mount, PID namespaces)")


@pytest.mark.parametrize("signal_number", [signal.SIGKILL, signal.SIGHUP],
                         ids=["SIGKILL", "SIGHUP"])
def test_series_of_a_dead_worker_are_all_downloaded(
        sandbox, clipboard, http_server, signal_number):
    a, b, c, d = (serve_short_series(http_server, name) for name in "abcd")
    http_server.set_script({top_path(a): {"stall": 30}})
    worker = start_worker(sandbox, clipboard, f"{a}\n{b}\n{c}")
    wait_for_request(http_server, top_path(a))
    assert in_progress(sandbox) == a
    assert read_queue(sandbox)["webImgUrls"] == [b, c]  # waiting in the file, not in memory

    stop_worker(worker, signal_number)
    http_server.set_script({})
    clipboard.set_text(d)
    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert result.bodies == [STARTED, ALL_DONE]
    assert sorted(closing_urls(result)) == sorted([a, b, c, d])
    assert result.queue == IDLE_QUEUE
    assert len(series_folders(sandbox.download_dir)) == 4


@pytest.mark.parametrize("signal_number", [signal.SIGKILL, signal.SIGHUP],
                         ids=["SIGKILL", "SIGHUP"])
def test_handed_over_url_of_a_dead_worker_is_downloaded(
        sandbox, clipboard, http_server, side_channel, signal_number):
    a, b, c = (serve_short_series(http_server, name) for name in "abc")
    http_server.set_script({top_path(a): {"stall": 3}, top_path(b): {"stall": 30}})
    worker = start_worker(sandbox, clipboard, a)
    wait_for_request(http_server, top_path(a))
    clipboard.set_text(b)
    handing = finish(sandbox, sandbox.start(env=side_channel.env), daemon=side_channel.daemon)
    assert handing.exit_code == 0 and side_channel.bodies() == [HANDED_OVER]
    wait_for_request(http_server, top_path(b))  # merged and started
    assert in_progress(sandbox) == b

    stop_worker(worker, signal_number)
    http_server.set_script({})
    clipboard.set_text(c)
    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    # a was finished by the dead worker itself.
    assert sorted(closing_urls(result)) == sorted([a, b, c])
    assert result.queue == IDLE_QUEUE


def test_url_on_which_two_workers_died_is_dropped(sandbox, clipboard, http_server):
    a, b = (serve_short_series(http_server, name) for name in "ab")
    sandbox.queue_file.write_text(json.dumps({
        "webImgUrls": [], "worker": {"acquired": {"inProgress": a, "inProgressAttempt": 2}}}))
    clipboard.set_text(b)

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert closing_urls(result) == [b]
    assert http_server.requests().count(top_path(a)) == 0
    dropped = messages(result.log_records, "想定外")
    assert len(dropped) == 1 and dropped[0].endswith(a)


def test_worker_in_its_own_pid_namespace_is_seen_alive_and_dead(
        sandbox, clipboard, http_server, side_channel):
    requires_root()
    a, b, c = (serve_short_series(http_server, name) for name in "abc")
    http_server.set_script({top_path(a): {"stall": 30}})
    worker = start_worker(sandbox, clipboard, a,
                          ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child"])
    wait_for_request(http_server, top_path(a))
    assert read_queue(sandbox)["worker"]["acquired"]["pid"] == 1  # its id inside

    # A run outside the namespace: the worker lives, so it hands over.
    clipboard.set_text(b)
    handing = finish(sandbox, sandbox.start(env=side_channel.env), daemon=side_channel.daemon)
    assert handing.exit_code == 0, handing.stderr
    assert side_channel.bodies() == [HANDED_OVER]
    assert read_queue(sandbox)["webImgUrls"] == [b]

    stop_worker(worker, signal.SIGKILL)  # unshare takes the worker with it
    http_server.set_script({})
    clipboard.set_text(c)
    started = time.monotonic()
    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert result.bodies == [STARTED, ALL_DONE]
    assert len(messages(result.log_records, STATUS, TOOK_OVER)) == 1
    assert closing_urls(result) == [a, c, b]
    assert time.monotonic() - started < 30


class SmallFilesystem:
    """A tmpfs mounted over the sandbox's app folder, which can be filled."""

    def __init__(self, sandbox, size="16m"):
        requires_root()
        self.folder = sandbox.app_dir
        keep = self.folder.parent / "app-files"
        shutil.copytree(self.folder, keep)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs",
                        str(self.folder)], check=True)
        self.mounted = True
        for item in keep.iterdir():
            shutil.copy2(item, self.folder / item.name)
        self.filler = self.folder / "filler"

    def fill(self):
        fd = os.open(self.filler, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        try:
            while True:
                os.write(fd, b"\0" * 4096)
        except OSError:
            pass
        finally:
            os.close(fd)

    def make_room(self):
        self.filler.unlink(missing_ok=True)

    def unmount(self):
        if self.mounted:
            subprocess.run(["umount", "-l", str(self.folder)], check=False)
            self.mounted = False


@pytest.fixture
def small_filesystem(sandbox):
    holder = []

    def mount(size="16m"):
        holder.append(SmallFilesystem(sandbox, size))
        return holder[-1]
    yield mount
    for fs in holder:
        fs.unmount()


def test_full_disk_keeps_the_queue_and_the_log_whole(
        sandbox, clipboard, http_server, side_channel, small_filesystem):
    a, b, c = (serve_short_series(http_server, name) for name in "abc")
    sandbox.write_config(run_config(sandbox))
    seed_log(sandbox, 4100)
    disk = small_filesystem()
    http_server.set_script({top_path(a): {"stall": 4}})
    worker = start_worker(sandbox, clipboard, a)
    wait_for_request(http_server, top_path(a))
    clipboard.set_text(f"{b}\n{c}")
    assert finish(sandbox, sandbox.start(env=side_channel.env),
                  daemon=side_channel.daemon).exit_code == 0
    before = sandbox.queue_file.read_bytes()

    disk.fill()
    # A hand-over too long for the space left fails with the usual report
    # and leaves the queue file as it was.
    many = "\n".join(http_server.url(f"x{k:03}/img002.jpg") for k in range(150))
    clipboard.set_text(many)
    refused = finish(sandbox, sandbox.start(env=side_channel.env), daemon=side_channel.daemon)
    assert refused.exit_code == 1
    report = "開始処理の待機物ファイル読み書きでエラーを得た。："
    assert (report in sandbox.log_file.read_text(encoding="utf-8")
            or side_channel.bodies()[-1].startswith("ログに追記を失敗しました。\n"))
    assert sandbox.queue_file.read_bytes() == before

    done = finish(sandbox, worker, timeout=60)
    assert done.exit_code == 0, done.stderr
    for url in (a, b, c):
        assert top_path(url) in http_server.requests()
    assert len(series_folders(sandbox.download_dir)) == 3
    assert read_queue(sandbox) == IDLE_QUEUE
    # Appends that did not fit failed whole: the log holds no torn record.
    # The worker's own end-of-run trimming still works on the full disk.
    log_after = sandbox.log_file.read_text(encoding="utf-8").split("\n")
    assert log_after[-1] == "" and len(log_after) - 1 == 3999
    assert all(LOG_RECORD.match(line) for line in log_after[:-1])

    disk.make_room()
    clipboard.set_text(serve_short_series(http_server, "d"))
    result = sandbox.run()
    assert result.exit_code == 0, result.stderr
    lines = result.log_text.split("\n")
    assert lines[-1] == "" and len(lines) - 1 == 3999
    assert all(LOG_RECORD.match(line) for line in lines[:-1])
