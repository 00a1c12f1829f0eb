"""Runs that overlap: the worker role in the queue file, URLs handed to the
worker, workers that end early, and queue files left in a bad state."""

import json
import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import (
    closing_urls, serve_short_series, top_path,
    ALL_DONE, HANDED_OVER, IDLE_QUEUE, SERIES_DONE, SERIES_INTERRUPTED, STARTED, STATUS,
    TOOK_OVER, UNEXPECTED, QueueLockHolder, finish, messages, queue_holds, read_queue,
    run_config, seed_log, serve_series, series_folders, wait_for_request, wait_until)


def start_worker(sandbox, clipboard, text):
    """Starts a run with `text` in the clipboard; returns once it is the worker."""
    clipboard.set_text(text)
    process = sandbox.start()
    wait_until(lambda: queue_holds(sandbox, lambda q: "acquired" in q["worker"]), 30,
               "the run to take the worker role")
    return process


def hand_over(sandbox, clipboard, side_channel, text):
    """Runs with `text` in the clipboard while a worker works; the run must
    only queue its URLs."""
    before = len(side_channel.bodies())
    clipboard.set_text(text)
    result = finish(sandbox, sandbox.start(env=side_channel.env), daemon=side_channel.daemon,
                    timeout=30)
    assert result.exit_code == 0, result.stderr
    assert result.duration < 10
    assert side_channel.bodies()[before:] == [HANDED_OVER]
    return result


def test_worker_takes_over_urls_queued_while_it_works(
        sandbox, clipboard, http_server, side_channel):
    a, b, c = (serve_short_series(http_server, name) for name in "abc")
    # Each stall holds the worker inside a series while another run starts.
    http_server.set_script({top_path(a): {"stall": 4}, top_path(b): {"stall": 4}})

    worker = start_worker(sandbox, clipboard, a)
    wait_for_request(http_server, top_path(a))
    hand_over(sandbox, clipboard, side_channel, f"{a}\n{b}")  # a: tried already
    assert worker.poll() is None
    assert read_queue(sandbox)["webImgUrls"] == [a, b]

    # b is the worker's last series; c comes in while it downloads.
    wait_for_request(http_server, top_path(b))
    hand_over(sandbox, clipboard, side_channel, c)
    assert worker.poll() is None

    result = finish(sandbox, worker)
    assert result.exit_code == 0, result.stderr
    assert result.bodies == [STARTED, "ダウンロード試行済みなので除外します。\n" + a,
                             "全処理完了。ただし失敗があります。\n重複URLを無視：1"]
    assert closing_urls(result) == [a, b, c]
    folders = [path.split("/")[1] for path in http_server.requests()]
    assert folders == sorted(folders)  # every request of a, then of b, then of c
    assert result.queue == IDLE_QUEUE
    assert len(series_folders(sandbox.download_dir)) == 3


def test_sixteen_runs_at_once_make_one_worker(
        sandbox, clipboard, http_server, stand_in_clipboard):
    urls = [serve_short_series(http_server, f"r{k}") for k in range(16)]
    sandbox.write_config(run_config(sandbox))
    sandbox.queue_file.write_text(json.dumps(IDLE_QUEUE))
    # The first series holds the worker until every other run has queued.
    http_server.set_script({top_path(url): {"stall": 2} for url in urls})

    holder = QueueLockHolder(sandbox.queue_file)
    try:
        runs = [sandbox.start(env=stand_in_clipboard(url)) for url in urls]
        wait_until(lambda: holder.waiters() == 16, 60, "every run to wait for the queue file")
    finally:
        holder.release()
    wait_until(lambda: sum(run.poll() is not None for run in runs) >= 15, 60,
               "the runs that hand over to end")
    http_server.set_script({})
    results = [finish(sandbox, run) for run in runs]

    assert [r.exit_code for r in results] == [0] * 16, [r.stderr for r in results]
    bodies = results[-1].bodies  # every run posts to the same server
    assert sorted(bodies) == sorted([STARTED, ALL_DONE] + [HANDED_OVER] * 15)
    requests = http_server.requests()
    assert [requests.count(top_path(url)) for url in urls] == [1] * 16
    assert read_queue(sandbox) == IDLE_QUEUE
    log = results[-1].log_records  # parse_log fails on any torn line
    assert [(r.category, r.message) for r in log] == [
        (STATUS, SERIES_DONE + url) for url in closing_urls(results[-1])]
    assert sorted(closing_urls(results[-1])) == sorted(urls)
    assert len(series_folders(sandbox.download_dir)) == 16


def process_state(pid):
    stat = Path(f"/proc/{pid}/stat").read_text()
    return stat[stat.rindex(")") + 2]


def test_killed_worker_is_replaced_by_the_next_run(
        sandbox, clipboard, http_server, side_channel):
    a, b, c = (serve_short_series(http_server, name) for name in "abc")
    http_server.set_script({top_path(a): {"stall": 30}})

    worker = start_worker(sandbox, clipboard, a)
    wait_for_request(http_server, top_path(a))
    hand_over(sandbox, clipboard, side_channel, b)
    assert read_queue(sandbox)["worker"]["acquired"]["pid"] == worker.pid

    # Killed and not yet reaped by its parent, as a launcher may leave it.
    worker.send_signal(signal.SIGKILL)
    wait_until(lambda: process_state(worker.pid) == "Z", 10, "the worker to die")
    http_server.set_script({})
    clipboard.set_text(c)
    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert result.bodies == [STARTED, ALL_DONE]
    assert messages(result.log_records, STATUS, TOOK_OVER) != []
    # The URL in progress first, then its own, then the waiting ones.
    assert closing_urls(result) == [a, c, b]
    assert http_server.requests().count(top_path(a)) == 2
    assert result.queue == IDLE_QUEUE
    assert worker.wait(timeout=10) == -signal.SIGKILL


@pytest.mark.parametrize("signal_number", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP],
                         ids=["SIGTERM", "SIGINT", "SIGHUP"])
def test_stopped_worker_returns_unstarted_urls(
        sandbox, clipboard, http_server, side_channel, signal_number):
    a, a2, b, c = (serve_short_series(http_server, name) for name in ("a", "a2", "b", "c"))
    http_server.set_script({top_path(a): {"stall": 30}})
    seed_log(sandbox, 4100)

    worker = start_worker(sandbox, clipboard, f"{a}\n{a2}")
    wait_for_request(http_server, top_path(a))
    hand_over(sandbox, clipboard, side_channel, b)

    sent = time.monotonic()
    worker.send_signal(signal_number)
    stopped = finish(sandbox, worker, timeout=30, started=sent)
    assert stopped.exit_code == -signal_number
    assert stopped.duration < 10
    assert stopped.bodies == [STARTED]
    # The series cut short goes back first, before those not started.
    queue = stopped.queue
    assert queue["webImgUrls"] == [a, a2, b]
    assert queue["worker"] == {"not_acquired": {}}
    assert list(queue["seriesProgress"]) == [a]  # where it stopped, to resume there
    assert stopped.log_text.count("\n") == 3999
    records = stopped.log_records
    assert messages(records, STATUS, SERIES_INTERRUPTED) == [SERIES_INTERRUPTED + a]
    assert messages(records, STATUS, SERIES_DONE) == []

    http_server.set_script({})
    clipboard.set_text(c)
    result = sandbox.run()
    assert result.exit_code == 0, result.stderr
    assert result.bodies == [STARTED, ALL_DONE]
    assert closing_urls(result) == [c, a, a2, b]
    assert result.queue == IDLE_QUEUE


@pytest.mark.parametrize("content", [
    b"",
    b"{ not json",
    b'{"webImgUrls": [], "worker": {"acquired": {}, "not_acquired": {}}}',
    b'{"webImgUrls": [], "worker": {"busy": {}}}',
    b'{"worker": {"acquired": {}}}',
    b'{"webImgUrls": ["not a url"], "worker": {"acquired": {}}}',
], ids=["empty", "not JSON", "both states", "no state", "no URL list", "bad URL"])
def test_unreadable_queue_file_makes_the_run_the_worker(
        sandbox, clipboard, http_server, content):
    a = serve_short_series(http_server, "a")
    sandbox.queue_file.write_bytes(content)
    clipboard.set_text(a)

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert result.bodies == [STARTED, ALL_DONE]
    assert closing_urls(result) == [a]
    assert result.queue == IDLE_QUEUE
    # A text that holds no record is kept aside, and said so; an empty file
    # holds nothing to keep.
    kept = list(sandbox.queue_file.parent.glob(sandbox.queue_file.name + ".unreadable-*"))
    assert [path.read_bytes() for path in kept] == ([content] if content else [])
    assert len(messages(result.log_records, UNEXPECTED)) == len(kept)


def test_urls_left_with_no_worker_are_taken_after_the_own(sandbox, clipboard, http_server):
    a, x, y = (serve_short_series(http_server, name) for name in "axy")
    sandbox.queue_file.write_text(json.dumps({"webImgUrls": [x, y],
                                              "worker": {"not_acquired": {}}}))
    clipboard.set_text(a)

    result = sandbox.run()

    assert result.bodies == [STARTED, ALL_DONE]
    assert closing_urls(result) == [a, x, y]
    assert result.queue == IDLE_QUEUE


def test_hand_written_worker_with_a_free_lock_is_taken_over(sandbox, clipboard, http_server):
    # A record written by hand names no process, and nobody holds the
    # worker's liveness lock: no worker runs.
    a, x = (serve_short_series(http_server, name) for name in "ax")
    sandbox.queue_file.write_text(json.dumps({"webImgUrls": [x],
                                              "worker": {"acquired": {}}}))
    clipboard.set_text(a)

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert result.bodies == [STARTED, ALL_DONE]
    assert len(messages(result.log_records, STATUS, TOOK_OVER)) == 1
    assert closing_urls(result) == [a, x]
    assert result.queue == IDLE_QUEUE


def boot_id():
    return Path("/proc/sys/kernel/random/boot_id").read_text().strip()


def start_time(pid):
    stat = Path(f"/proc/{pid}/stat").read_text()
    return int(stat[stat.rindex(")") + 2:].split()[19])


def ended_pid():
    process = subprocess.Popen(["true"])
    process.wait()
    return process.pid


@pytest.mark.parametrize("identity", [
    lambda: {"pid": ended_pid(), "startTime": 1, "bootId": boot_id()},
    lambda: {"pid": os.getpid(), "startTime": start_time(os.getpid()) + 1, "bootId": boot_id()},
    lambda: {"pid": os.getpid(), "startTime": start_time(os.getpid()), "bootId": "0" * 36},
], ids=["ended process", "reused id", "earlier boot"])
def test_worker_that_no_longer_runs_is_replaced(sandbox, clipboard, http_server, identity):
    a, x = (serve_short_series(http_server, name) for name in "ax")
    sandbox.queue_file.write_text(json.dumps({"webImgUrls": [x],
                                              "worker": {"acquired": identity()}}))
    clipboard.set_text(a)

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert result.bodies == [STARTED, ALL_DONE]
    assert len(messages(result.log_records, STATUS, TOOK_OVER)) == 1
    assert closing_urls(result) == [a, x]
    assert result.queue == IDLE_QUEUE
