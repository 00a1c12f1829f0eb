"""A conversion worker taken over by a hostile picture cannot hang, flood or
starve the run: the run is the real one, but its worker (a test program
built beside it, never installed) answers one page's request wrongly. That
page fails, the others convert, and no worker is left."""

import os
import signal
import subprocess
import time

import pytest

from conftest import (
    UNEXPECTED, Sandbox, built_file, messages, parse_log, run_config, series_folders,
    wait_until)

LIMIT_S = 8
PAGES = [f"p{n:03}.png" for n in range(1, 7)]
HOSTILE = "p003.png"
ONE_FAILED = "全処理完了。ただし失敗があります。\n形式変換できなかったファイル：1"
BROKE = "the conversion worker broke its protocol and was killed"
WORKER_ARGUMENT = b"--internal-conversion-worker"


@pytest.fixture
def hostile_sandbox(tmp_path, xvfb, session_bus, notification_daemon):
    binary = built_file("TOVRIN_HOSTILE_WORKER_BINARY")
    return Sandbox(tmp_path, binary, xvfb, session_bus, notification_daemon)


@pytest.fixture(scope="module")
def page_bytes(tmp_path_factory):
    path = tmp_path_factory.mktemp("page") / "page.png"
    subprocess.run(["/usr/bin/convert", "-size", "160x120", "-seed", "5", "plasma:fractal",
                    str(path)], check=True)
    return path.read_bytes()


def serve(http_server, page_bytes, hostile, pages=PAGES):
    """The series, each page of it hostile in the way `hostile(name)` says
    (None: a plain picture)."""
    for name in pages:
        path = http_server.root / "h" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        case = hostile(name)
        path.write_bytes(page_bytes + (b"hostile:" + case.encode() if case else b""))
    return http_server.url("h/" + pages[-1])


def start(sandbox, clipboard, address, fixed_limit=True):
    """The run; with `fixed_limit`, each picture's time limit is LIMIT_S
    instead of the one its size gives."""
    config = run_config(sandbox)
    config["convertable"]["force"] = "webp"
    sandbox.write_config(config)
    clipboard.set_text(address)
    sandbox.daemon.clear()
    env = {"TOVRIN_CONVERSION_TIME_LIMIT_MS": str(LIMIT_S * 1000)} if fixed_limit else {}
    return sandbox.start(env=env)


def wait_for_end(process, timeout):
    """The run's exit code and resource usage (its own and its reaped
    workers'); kills it when it outlives `timeout`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            process.returncode = os.waitstatus_to_exitcode(status)
            process.communicate()
            return process.returncode, usage
        time.sleep(0.05)
    process.kill()
    process.communicate()
    raise AssertionError(f"the run outlived {timeout} s")


def workers_of_binary(executable):
    """Processes of `executable` started as conversion workers, zombies too."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            exe = os.readlink(f"/proc/{entry}/exe")
        except OSError:
            continue
        if WORKER_ARGUMENT in argv and exe == str(executable):
            found.append(int(entry))
    return found


@pytest.mark.parametrize("case", [
    "close", "flood", "long-failure", "other-sequence", "not-target", "huge-frame",
    # Answers the run checks against the source's own header: a picture of
    # another size, the true header then noise, an animated WebP, a claim
    # of 4096 x 4096 with 100 MB of it, and a claim of the largest picture
    # that would have stretched the time limit (the source's own limit here).
    "another-size", "header-then-garbage", "animated", "oversize-claim", "long-claim"])
def test_a_hostile_worker_costs_its_page_and_nothing_more(
        hostile_sandbox, clipboard, http_server, page_bytes, case):
    sandbox = hostile_sandbox
    address = serve(http_server, page_bytes, lambda name: case if name == HOSTILE else None)
    started = time.monotonic()
    process = start(sandbox, clipboard, address, fixed_limit=case != "long-claim")
    exit_code, usage = wait_for_end(process, 120)

    assert time.monotonic() - started < LIMIT_S + 2
    assert exit_code == 0
    assert [n.body for n in sandbox.daemon.notifications()][-1] == ONE_FAILED
    [folder] = series_folders(sandbox.download_dir)
    names = sorted(p.name for p in folder.iterdir())
    assert names == sorted([p.replace(".png", ".webp") for p in PAGES if p != HOSTILE] + [HOSTILE])
    log_text = sandbox.log_file.read_text(encoding="utf-8")
    failed = messages(parse_log(log_text), UNEXPECTED)
    assert failed == ["形式変換でエラーした。" + BROKE + "：" + (folder / HOSTILE).as_uri()]
    assert workers_of_binary(sandbox.executable) == []
    # The run and its workers, 64 MiB of failure text offered included.
    assert usage.ru_maxrss < 200 * 1024
    assert max(len(line.encode()) for line in log_text.splitlines()) <= 64 * 1024


def test_a_worker_that_spins_while_idle_is_replaced_before_its_next_page(
        hostile_sandbox, clipboard, http_server, page_bytes):
    # Its own page was answered honestly and converts; the worker then burns
    # the CPU instead of reading its next request. Lent again, it would hold
    # that page until its time limit.
    sandbox = hostile_sandbox
    address = serve(http_server, page_bytes,
                    lambda name: "idle-spin" if name == HOSTILE else None)
    started = time.monotonic()
    process = start(sandbox, clipboard, address)
    exit_code, usage = wait_for_end(process, 120)

    assert time.monotonic() - started < LIMIT_S
    assert exit_code == 0
    [folder] = series_folders(sandbox.download_dir)
    assert sorted(p.name for p in folder.iterdir()) == sorted(
        p.replace(".png", ".webp") for p in PAGES)
    assert messages(parse_log(sandbox.log_file.read_text(encoding="utf-8")), UNEXPECTED) == []
    assert workers_of_binary(sandbox.executable) == []
    assert usage.ru_maxrss < 200 * 1024
    assert usage.ru_utime + usage.ru_stime < LIMIT_S


def test_a_stop_during_a_flood_ends_the_run_at_once(
        hostile_sandbox, clipboard, http_server, page_bytes):
    # Each flood ends at its second frame, so a long series of them keeps
    # the run among floods for the stop to land in.
    sandbox = hostile_sandbox
    pages = [f"p{n:03}.png" for n in range(1, 401)]
    address = serve(http_server, page_bytes, lambda name: "flood", pages)
    process = start(sandbox, clipboard, address)
    wait_until(lambda: workers_of_binary(sandbox.executable), 60, "a worker")
    time.sleep(0.3)
    assert process.poll() is None
    stopped_at = time.monotonic()
    process.send_signal(signal.SIGTERM)
    exit_code, _ = wait_for_end(process, 30)

    assert time.monotonic() - stopped_at < 2
    assert exit_code == -signal.SIGTERM
    assert workers_of_binary(sandbox.executable) == []
