"""Whole runs against servers that behave the way real ones do: bodies that
never end or unpack without bound, trickling transfers, hot-link protection,
rate limits and HTML error pages served under image names. (Request headers
that must stay with their site: test_secrets.py.)"""

import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

from conftest import (
    FAILURE, STARTED, SOURCE_DIR, file_url, finish, messages, read_queue, run_config,
    series_folders, serve_series, wait_until)

sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))
from nginx import Nginx  # noqa: E402

MiB = 1 << 20
PEAK_RSS_LIMIT_KIB = 256 * 1024
DOWNLOAD_FAILED = "ダウンロードできず。："
REASON = "ダウンロード失敗の理由："


def config_with(sandbox, exts=("png",), auto=False, download_dir=None, **downloader):
    config = run_config(sandbox, download_dir, auto=auto)
    config["downloadTarget"]["exts"] = list(exts)
    config["downloader"].update(downloader)
    return config


def peak_rss_kib(pid):
    """The high-water mark of the process's own memory since its exec, in
    KiB; 0 once it has ended. Unlike the ru_maxrss of its resource usage,
    it leaves out the memory of this test process, which the kernel counts
    for a child forked from it."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_measured(sandbox, timeout=300):
    """Runs the binary to its end; returns (exit code, seconds, peak RSS in KiB)
    sampled from the child while it runs."""
    started = time.monotonic()
    process = subprocess.Popen(
        [str(sandbox.executable)], cwd=sandbox.root, env=sandbox.env,
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = started + timeout
    peak = 0
    while True:
        peak = max(peak, peak_rss_kib(process.pid))
        pid, status, _ = os.wait4(process.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() > deadline:
            process.kill()
            process.wait()
            pytest.fail("the run did not end")
        time.sleep(0.02)
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, time.monotonic() - started, peak


def log_records(sandbox):
    from conftest import parse_log
    return parse_log(sandbox.log_file.read_text(encoding="utf-8"))


def saved_files(sandbox, download_dir=None):
    folders = series_folders(download_dir or sandbox.download_dir)
    return {p.name: p for folder in folders for p in folder.iterdir()}


@pytest.fixture
def memory_dir():
    """A download folder in memory (tmpfs), so that gigabytes written and
    dropped cost the test no disk time."""
    path = Path(tempfile.mkdtemp(prefix="tovrin_e2e_", dir="/dev/shm"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def nginx(tmp_path):
    servers = []

    def start(server_blocks):
        servers.append(Nginx(tmp_path / f"nginx{len(servers)}", server_blocks))
        return servers[-1]

    yield start
    for server in servers:
        server.stop()


def test_endless_and_unpacking_bodies_fail_in_bounded_memory(
        sandbox, clipboard, http_server, memory_dir):
    served = serve_series(http_server, "h", ["p1.png"])
    http_server.set_script({"/h/p2.png": {"endless": "zeros"},
                            "/h/p3.png": {"endless": "gzip-zeros"}})
    # One request at a time: the test server streaming two endless bodies
    # at once can starve a third request past its time-out.
    sandbox.write_config(config_with(sandbox, download_dir=memory_dir, parallelRequests=1))
    clipboard.set_text(http_server.url("h/p3.png"))

    exit_code, _, peak_kib = run_measured(sandbox)

    assert exit_code == 0
    assert peak_kib < PEAK_RSS_LIMIT_KIB
    files = saved_files(sandbox, memory_dir)
    assert {name: path.read_bytes() for name, path in files.items()} == {
        "p001.png": served["p1.png"]}
    records = log_records(sandbox)
    assert len(messages(records, FAILURE, DOWNLOAD_FAILED)) == 2
    # Nothing of the failed bodies is left in the download folder.
    assert [p.name for p in memory_dir.iterdir() if p.is_file()] == []


def test_large_body_is_saved_whole_in_bounded_memory(sandbox, clipboard, http_server):
    # 600 MiB of numbered 1 MiB blocks, so a block out of place would show.
    path = http_server.root / "big" / "p1.png"
    path.parent.mkdir(parents=True)
    digest = hashlib.sha256()
    with open(path, "wb") as f:
        for n in range(600):
            block = n.to_bytes(4, "big") * (MiB // 4)
            f.write(block)
            digest.update(block)
    sandbox.write_config(config_with(sandbox))
    clipboard.set_text(http_server.url("big/p1.png"))

    exit_code, _, peak_kib = run_measured(sandbox)

    assert exit_code == 0
    assert peak_kib < PEAK_RSS_LIMIT_KIB
    saved = saved_files(sandbox)["p001.png"]
    assert saved.stat().st_size == 600 * MiB
    with open(saved, "rb") as f:
        assert hashlib.file_digest(f, "sha256").digest() == digest.digest()


def test_trickling_server_fails_within_a_few_time_outs(sandbox, clipboard, http_server):
    http_server.set_script({"/t/p1.png": {"body": "x" * 100,
                                          "trickle": {"chunk": 1, "interval": 1.0}}})
    sandbox.write_config(config_with(sandbox, timeoutInterval=2))
    clipboard.set_text(http_server.url("t/p1.png"))

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert result.duration < 4 * 2
    assert messages(result.log_records, FAILURE, DOWNLOAD_FAILED) == [
        DOWNLOAD_FAILED + http_server.url("t/") + "p1.xxx"]


HOTLINK_PROTECTED = """
server {
    listen 127.0.0.1:@PORT0@;
    root @ROOT@;
    location /s/ {
        valid_referers 127.0.0.1;
        if ($invalid_referer) { return 403; }
    }
}
"""


@pytest.mark.parametrize("referer, saved", [(None, 3), ("none", 0)], ids=["default", "none"])
def test_hot_link_protection_wants_the_origin(sandbox, clipboard, nginx, referer, saved):
    server = nginx(HOTLINK_PROTECTED)
    served = serve_series(server, "s", ["p1.png", "p2.png", "p3.png"])
    settings = {} if referer is None else {"referer": referer}
    sandbox.write_config(config_with(sandbox, **settings))
    clipboard.set_text(server.url("s/p3.png"))

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    files = {name: path.read_bytes() for name, path in saved_files(sandbox).items()}
    assert len(files) == saved
    if saved:
        assert sorted(files.values()) == sorted(served.values())
        assert {r.referer for r in server.access_log()} == {server.url("/")}
    else:
        assert {r.status for r in server.access_log()} == {403}
        assert messages(result.log_records, FAILURE, REASON) == [REASON + "HTTP 403：3件"]


RATE_LIMITED = """
limit_req_zone $binary_remote_addr zone=perclient:1m rate=2r/s;
server {
    listen 127.0.0.1:@PORT0@;
    root @ROOT@;
    limit_req zone=perclient burst=1 nodelay;
    limit_req_status 429;
    add_header Retry-After 1 always;
    location = /w/p3.png { add_header Retry-After 60 always; return 429; }
}
"""


def test_rate_limited_series_downloads_whole(sandbox, clipboard, nginx):
    server = nginx(RATE_LIMITED)
    names = [f"p{n}.png" for n in range(1, 7)]
    served = serve_series(server, "r", names)
    sandbox.write_config(config_with(sandbox, tryCountLimit=3))
    clipboard.set_text(server.url("r/p6.png"))

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    files = {name: path.read_bytes() for name, path in saved_files(sandbox).items()}
    assert sorted(files.values()) == sorted(served.values())
    assert messages(result.log_records, FAILURE) == []
    assert 429 in {r.status for r in server.access_log()}


def test_sigterm_during_a_rate_limit_wait_ends_the_run_at_once(sandbox, clipboard, nginx):
    server = nginx(RATE_LIMITED)
    serve_series(server, "w", ["p1.png", "p2.png", "p3.png"])
    serve_series(server, "later", ["p1.png"])
    later = server.url("later/p1.png")
    # One request at a time: the limited page is the only one asked for.
    sandbox.write_config(config_with(sandbox, tryCountLimit=3, parallelRequests=1))
    clipboard.set_text(server.url("w/p3.png") + "\n" + later)

    process = sandbox.start()
    wait_until(lambda: any(r.status == 429 for r in server.access_log()), 30, "a 429")
    time.sleep(0.3)  # well inside the 60 s wait
    sent = time.monotonic()
    process.send_signal(signal.SIGTERM)
    stopped = finish(sandbox, process, timeout=30, started=sent)

    assert stopped.exit_code == -signal.SIGTERM
    assert stopped.duration < 1.0
    assert stopped.bodies == [STARTED]
    assert later in read_queue(sandbox)["webImgUrls"]
    assert [r.target for r in server.access_log()] == ["/w/p3.png"]


def test_html_page_under_an_image_name_is_no_image(sandbox, clipboard, http_server):
    served = serve_series(http_server, "e", ["p1.jpg", "p2.png"])
    page = "<!DOCTYPE html><html><body>Not found</body></html>"
    http_server.set_script({
        "/e/p2.jpg": {"body": page, "content_type": "text/html; charset=utf-8"},
        "/e/p3.jpg": {"body": "\n" + page, "content_type": None},
        "/e/p3.png": {"statuses": [404]},
    })
    sandbox.write_config(config_with(sandbox, exts=("jpg", "png")))
    clipboard.set_text(http_server.url("e/p3.jpg"))

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    files = {name: path.read_bytes() for name, path in saved_files(sandbox).items()}
    assert files == {"p001.jpg": served["p1.jpg"], "p002.png": served["p2.png"]}
    assert messages(result.log_records, FAILURE, DOWNLOAD_FAILED) == [
        DOWNLOAD_FAILED + http_server.url("e/") + "p3.xxx"]
    assert all(b"<html" not in data.lower() for data in files.values())
    assert "/e/p2.png" in http_server.requests()  # the next spelling was tried


def test_one_rate_limit_costs_about_its_own_wait(sandbox, clipboard, http_server, memory_dir):
    names = [f"p{n}.png" for n in range(1, 31)]
    served = serve_series(http_server, "p", names)
    http_server.set_script(
        {"/p/p29.png": {"statuses": [429, 200], "headers": {"Retry-After": "2"}}})
    sandbox.write_config(config_with(sandbox, download_dir=memory_dir))
    clipboard.set_text(http_server.url("p/p30.png"))

    exit_code, seconds, _ = run_measured(sandbox)

    assert exit_code == 0
    files = {name: path.read_bytes() for name, path in saved_files(sandbox, memory_dir).items()}
    assert sorted(files.values()) == sorted(served.values())
    assert http_server.requests().count("/p/p29.png") == 2
    assert seconds < 5


MANY_LARGE = """
server {
    listen 127.0.0.1:@PORT0@;
    root @ROOT@;
}
"""


def test_many_bodies_in_flight_stay_in_bounded_memory(sandbox, clipboard, nginx, memory_dir):
    server = nginx(MANY_LARGE)
    folder = server.root / "m"
    folder.mkdir(parents=True)
    (folder / "p1.png").write_bytes(os.urandom(7 * MiB))
    for n in range(2, 161):
        os.link(folder / "p1.png", folder / f"p{n}.png")
    sandbox.write_config(config_with(sandbox, download_dir=memory_dir, parallelRequests=64))
    clipboard.set_text(server.url("m/p160.png"))

    exit_code, _, peak_kib = run_measured(sandbox)

    assert exit_code == 0
    assert peak_kib < PEAK_RSS_LIMIT_KIB
    files = saved_files(sandbox, memory_dir)
    assert len(files) == 160
    assert {path.stat().st_size for path in files.values()} == {7 * MiB}


def test_partial_answer_to_a_whole_request_is_no_page(sandbox, clipboard, http_server):
    served = serve_series(http_server, "q", ["p1.png", "p2.png"])
    http_server.set_script({"/q/p2.png": {"statuses": [206], "body": "\x89PNG part"}})
    sandbox.write_config(config_with(sandbox))
    clipboard.set_text(http_server.url("q/p2.png"))

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    files = {name: path.read_bytes() for name, path in saved_files(sandbox).items()}
    assert files == {"p001.png": served["p1.png"]}
    # A failed candidate: the next spellings are tried, and the number fails.
    assert messages(result.log_records, FAILURE, DOWNLOAD_FAILED) == [
        DOWNLOAD_FAILED + http_server.url("q/") + "p2.xxx"]
    assert http_server.requests()[0] == "/q/p2.png"
