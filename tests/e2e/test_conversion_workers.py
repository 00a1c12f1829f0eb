"""Conversion in sandboxed worker processes: a worker that crashes or hangs
costs its one page, the workers run locked down, and none outlives its run."""

import os
import signal
import subprocess
import time

import pytest

from conftest import (
    STARTED, UNEXPECTED, messages, parse_log, run_config, series_folders, wait_until)

CONVERT = "/usr/bin/convert"
WORKER_ARGUMENT = "--internal-conversion-worker"
PAGES = [f"p{n:03}.png" for n in range(1, 13)]
ONE_FAILED = "全処理完了。ただし失敗があります。\n形式変換できなかったファイル：1"


@pytest.fixture(scope="module")
def page_bytes(tmp_path_factory):
    """A noisy 1200 x 1200 PNG: long enough to convert that a worker is
    caught at work."""
    path = tmp_path_factory.mktemp("page") / "page.png"
    subprocess.run([CONVERT, "-size", "1200x1200", "-seed", "3", "plasma:fractal", str(path)],
                   check=True)
    return path.read_bytes()


def serve_pages(http_server, page_bytes):
    for name in PAGES:
        path = http_server.root / "w" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(page_bytes)
    return http_server.url("w/" + PAGES[-1])


def workers_of(parent_pid):
    """The pids of the conversion workers whose parent is `parent_pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if int(fields[1]) == parent_pid and WORKER_ARGUMENT.encode() in argv:
            found.append(int(entry))
    return found


def state_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def status_fields(pid):
    with open(f"/proc/{pid}/status") as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


def locked_down(pid):
    try:
        status = status_fields(pid)
    except OSError:
        return False
    return status.get("NoNewPrivs") == "1" and status.get("Seccomp") == "2"


def busy_worker(parent_pid):
    """A worker that is converting: past its start-up, which ends with the
    lock-down, and running rather than waiting for a request. A worker that
    converts without being locked down is never found."""
    found = []

    def look():
        found[:] = [pid for pid in workers_of(parent_pid)
                    if state_of(pid) == "R" and locked_down(pid)]
        return bool(found)
    wait_until(look, 60, "a converting, locked-down worker")
    return found[0]


def finish(process):
    stdout, stderr = process.communicate(timeout=120)
    return process.returncode, stderr


@pytest.mark.parametrize("fault, reason, limit_ms", [
    (signal.SIGSEGV, "the conversion worker killed by signal SIGSEGV (Segmentation fault)", None),
    (signal.SIGSTOP, "the conversion worker passed its time limit of 8 s, and was killed", 8000),
])
def test_a_faulty_worker_costs_one_page(sandbox, clipboard, http_server, page_bytes,
                                        fault, reason, limit_ms):
    config = run_config(sandbox)
    config["convertable"]["force"] = "webp"
    sandbox.write_config(config)
    clipboard.set_text(serve_pages(http_server, page_bytes))
    env = {"TOVRIN_CONVERSION_TIME_LIMIT_MS": str(limit_ms)} if limit_ms else {}
    sandbox.daemon.clear()

    process = sandbox.start(env=env)
    worker = busy_worker(process.pid)
    status = status_fields(worker)
    descriptors = sorted(int(fd) for fd in os.listdir(f"/proc/{worker}/fd"))
    os.kill(worker, fault)
    exit_code, stderr = finish(process)

    assert exit_code == 0, stderr
    # Locked down while converting, holding only /dev/null and its channel.
    assert status["NoNewPrivs"] == "1"
    assert status["Seccomp"] == "2"
    assert descriptors == [0, 1, 2, 3]
    assert sandbox.daemon.notifications()[0].body == STARTED
    assert [n.body for n in sandbox.daemon.notifications()][-1] == ONE_FAILED
    [folder] = series_folders(sandbox.download_dir)
    names = sorted(p.name for p in folder.iterdir())
    [kept] = [n for n in names if n.endswith(".png")]
    assert names == sorted([p.replace(".png", ".webp") for p in PAGES if p != kept] + [kept])
    failed = messages(parse_log(sandbox.log_file.read_text(encoding="utf-8")), UNEXPECTED)
    assert failed == ["形式変換でエラーした。" + reason + "：" + (folder / kept).as_uri()]
    trashed = sandbox.home / ".local" / "share" / "Trash" / "files"
    assert sorted(p.name for p in trashed.iterdir()) == [p for p in PAGES if p != kept]
    assert workers_of(process.pid) == []


def test_a_killed_run_leaves_no_worker(sandbox, clipboard, http_server, page_bytes):
    config = run_config(sandbox)
    config["convertable"]["force"] = "webp"
    sandbox.write_config(config)
    clipboard.set_text(serve_pages(http_server, page_bytes))

    process = sandbox.start()
    worker = busy_worker(process.pid)
    process.kill()
    process.communicate()

    wait_until(lambda: state_of(worker) in (None, "Z"), 5, "the worker to end")


def test_a_stop_ends_the_workers_at_once(sandbox, clipboard, http_server, page_bytes):
    config = run_config(sandbox)
    config["convertable"]["force"] = "webp"
    sandbox.write_config(config)
    clipboard.set_text(serve_pages(http_server, page_bytes))

    process = sandbox.start()
    worker = busy_worker(process.pid)
    os.kill(worker, signal.SIGSTOP)  # a worker that would never answer
    stopped_at = time.monotonic()
    process.send_signal(signal.SIGTERM)
    process.communicate(timeout=30)

    assert time.monotonic() - stopped_at < 2
    assert process.returncode == -signal.SIGTERM
    assert state_of(worker) is None


def test_a_worker_holds_no_environment_capability_or_core(sandbox, clipboard, http_server,
                                                         page_bytes):
    config = run_config(sandbox)
    config["convertable"]["force"] = "webp"
    sandbox.write_config(config)
    clipboard.set_text(serve_pages(http_server, page_bytes))

    process = sandbox.start(env={"TOVRIN_TEST_SECRET": "proxy-password"},
                            args=["--verbose"])
    worker = busy_worker(process.pid)
    status = status_fields(worker)
    with open(f"/proc/{worker}/environ", "rb") as f:
        environment = f.read()
    with open(f"/proc/{worker}/limits") as f:
        limits = {line[:26].strip(): line[26:].split()[0] for line in f.readlines()[1:]}
    threads = len(os.listdir(f"/proc/{worker}/task"))
    exit_code, stderr = finish(process)

    assert exit_code == 0, stderr
    assert environment == b""
    assert status["CapEff"] == status["CapPrm"] == status["CapInh"] == "0" * 16
    assert limits["Max core file size"] == "0"
    assert limits["Max file size"] == "0"
    assert limits["Max open files"] == "4"
    assert threads <= os.cpu_count() + 1
    # --verbose says once what the workers get.
    told = [line for line in stderr.splitlines() if line.startswith("worker lock-down: ")]
    assert len(told) == 1, stderr
    assert told[0].endswith(", seccomp filter, no user namespace")
