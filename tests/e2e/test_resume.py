"""Work cut short picks up where it stopped: a series killed or stopped
half-way continues in its own folder without asking again for the pages it
saved, a stop during the conversion pass ends the run at once and the next
run only converts, the queue file parses after a kill at any truncate, and
a damaged queue file loses no address."""

import json
import shutil
import signal
import subprocess
import time

import pytest

from conftest import (
    closing_urls, read_queue, serve_short_series, top_path,
    ALL_DONE, IDLE_QUEUE, SERIES_INTERRUPTED, STARTED, STATUS, UNEXPECTED, QueueLockHolder,
    finish, messages, run_config, serve_series, series_folders,
    wait_for_request, wait_until)

CONVERT = "/usr/bin/convert"
RESUMED = "中断した連番を同じフォルダで再開する。："
KEPT_ASIDE = "待機物ファイルが読めないため別名で残した。："
UPDATE_FAILED = "待機物ファイルを更新中にエラーを生じた。"


def one_at_a_time(sandbox, **settings):
    config = run_config(sandbox, **settings)
    config["downloader"]["parallelRequests"] = 1
    sandbox.write_config(config)
    return config


def requests_since(server, count):
    return server.requests()[count:]


@pytest.mark.parametrize("signal_number", [signal.SIGKILL, signal.SIGTERM, signal.SIGHUP],
                         ids=["SIGKILL", "SIGTERM", "SIGHUP"])
def test_series_cut_after_8_of_20_pages_resumes_in_its_folder(
        sandbox, clipboard, http_server, signal_number):
    one_at_a_time(sandbox, auto=False)
    names = [f"img{n:03}.jpg" for n in range(1, 21)]
    served = serve_series(http_server, "s", names)
    url = http_server.url("s/img020.jpg")
    # Pages 20 down to 13 are saved; 12 holds the walk until the signal.
    http_server.set_script({"/s/img012.jpg": {"stall": 30}})
    clipboard.set_text(url)
    worker = sandbox.start()
    wait_for_request(http_server, "/s/img012.jpg")
    [folder] = series_folders(sandbox.download_dir)
    assert sorted(p.name for p in folder.iterdir()) == names[12:]
    worker.send_signal(signal_number)
    worker.communicate(timeout=30)
    assert worker.returncode == -signal_number
    record = read_queue(sandbox)
    assert record["seriesProgress"][url]["walkFinished"] is False

    http_server.set_script({})
    before = len(http_server.requests())
    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert result.bodies == [STARTED, ALL_DONE]
    assert series_folders(sandbox.download_dir) == [folder]
    assert {p.name: p.read_bytes() for p in folder.iterdir()} == served
    asked = requests_since(http_server, before)
    assert not any(f"/s/{name}" in asked for name in names[12:])
    assert asked == [f"/s/{name}" for name in reversed(names[:12])]
    assert messages(result.log_records, STATUS, RESUMED) == [
        RESUMED + url + "：" + folder.as_uri() + "/"]
    assert result.queue == IDLE_QUEUE


def large_png(tmp_path):
    path = tmp_path / "noise.png"
    subprocess.run([CONVERT, "-size", "900x900", "xc:", "+noise", "Random", str(path)],
                   check=True)
    return path.read_bytes()


def test_stop_during_the_conversion_pass_is_prompt_and_the_next_run_only_converts(
        sandbox, clipboard, http_server, tmp_path):
    config = one_at_a_time(sandbox)
    config["convertable"]["force"] = "webp"
    sandbox.write_config(config)
    png = large_png(tmp_path)
    names = [f"p{n:03}.png" for n in range(1, 25)]
    for name in names:
        (http_server.root / "c").mkdir(parents=True, exist_ok=True)
        (http_server.root / "c" / name).write_bytes(png)
    url = http_server.url("c/p024.png")
    clipboard.set_text(url)
    worker = sandbox.start()
    wait_until(lambda: any(p.suffix == ".webp" for folder in series_folders(sandbox.download_dir)
                           for p in folder.iterdir()), 120, "the first converted page")
    sent = time.monotonic()
    worker.send_signal(signal.SIGTERM)
    stopped = finish(sandbox, worker, timeout=30, started=sent)
    assert stopped.exit_code == -signal.SIGTERM
    assert stopped.duration < 2
    [folder] = series_folders(sandbox.download_dir)
    left = sorted(p.name for p in folder.iterdir() if p.suffix == ".png")
    assert left, "the pass ended before the signal"
    for path in folder.glob("*.png"):
        assert path.read_bytes() == png  # originals stay as downloaded
    assert messages(stopped.log_records, STATUS, SERIES_INTERRUPTED) == [SERIES_INTERRUPTED + url]
    assert stopped.queue["seriesProgress"][url]["walkFinished"] is True

    before = len(http_server.requests())
    result = sandbox.run()
    assert result.exit_code == 0, result.stderr
    assert result.bodies == [STARTED, ALL_DONE]
    assert requests_since(http_server, before) == []
    assert series_folders(sandbox.download_dir) == [folder]
    assert sorted(p.name for p in folder.iterdir()) == [n[:-3] + "webp" for n in names]
    for path in folder.iterdir():
        assert path.read_bytes()[8:12] == b"WEBP"


def test_a_kill_at_any_truncate_of_the_queue_file_loses_nothing(
        sandbox, clipboard, http_server):
    one_at_a_time(sandbox, auto=False)
    urls = [serve_short_series(http_server, f"k{i:02}", top=1) for i in range(12)]
    clipboard.set_text("\n".join(urls))
    strace = shutil.which("strace")
    kills = 0
    for n in range(1, 200):
        sandbox.queue_file.unlink(missing_ok=True)
        for folder in series_folders(sandbox.download_dir):
            shutil.rmtree(folder)
        process = subprocess.run(
            [strace, "-f", "-qq", "-o", "/dev/null",
             f"-e", f"inject=ftruncate:signal=SIGKILL:when={n}", str(sandbox.executable)],
            cwd=sandbox.root, env=sandbox.env, stdin=subprocess.DEVNULL,
            capture_output=True, timeout=120)
        if process.returncode == 0:
            break  # this run reaches fewer than n truncates
        kills += 1
        record = json.loads(sandbox.queue_file.read_text(encoding="utf-8"))
        assert set(record) <= {"webImgUrls", "worker", "seriesProgress"}, n
        sandbox.log_file.unlink(missing_ok=True)
        result = sandbox.run()  # the same 12 on the clipboard
        assert result.exit_code == 0, (n, result.stderr)
        assert sorted(closing_urls(result)) == sorted(urls), n
        pages = sorted(path.read_bytes().split(b"/")[0] for folder in series_folders(
            sandbox.download_dir) for path in folder.iterdir())
        assert set(pages) == {f"k{i:02}".encode() for i in range(12)}, n
        assert result.queue == IDLE_QUEUE
    assert kills >= 12


def test_queue_file_damaged_mid_run_still_gets_the_second_url_fetched(
        sandbox, clipboard, http_server):
    one_at_a_time(sandbox, auto=False)
    a, b = serve_short_series(http_server, "a"), serve_short_series(http_server, "b")
    http_server.set_script({top_path(a): {"stall": 3}})
    clipboard.set_text(f"{a}\n{b}")
    worker = sandbox.start()
    wait_for_request(http_server, top_path(a))
    sandbox.queue_file.write_bytes(b"\x00garbled by another program")
    result = finish(sandbox, worker)

    assert result.exit_code == 0, result.stderr
    assert closing_urls(result) == [a, b]
    assert result.bodies[0] == STARTED
    # Each update that could not be made is reported; the damaged text stays
    # for the next run to salvage.
    assert any(body.startswith(UPDATE_FAILED + "\n") for body in result.bodies)
    assert messages(result.log_records, UNEXPECTED, UPDATE_FAILED)
    assert sandbox.queue_file.read_bytes() == b"\x00garbled by another program"


def test_queue_file_damaged_before_the_run_is_kept_aside_and_its_urls_salvaged(
        sandbox, clipboard, http_server):
    one_at_a_time(sandbox, auto=False)
    a, x, y = (serve_short_series(http_server, name) for name in "axy")
    damaged = ('{\n  "webImgUrls" : [\n    "' + x + '",\n    "' + y + '",\n    "' + x +
               '",\n    "' + y[:-3]).encode()
    sandbox.queue_file.write_bytes(damaged)
    clipboard.set_text(a)
    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert closing_urls(result) == [a, x, y]
    kept = sorted(sandbox.queue_file.parent.glob(sandbox.queue_file.name + ".unreadable-*"))
    assert len(kept) == 1
    assert kept[0].read_bytes() == damaged
    assert messages(result.log_records, UNEXPECTED, KEPT_ASIDE) == [
        KEPT_ASIDE + str(kept[0]) + "：URL 2件を待機に戻した。"]
    assert result.queue == IDLE_QUEUE


def test_stop_while_waiting_for_the_queue_files_lock_ends_the_run_at_once(
        sandbox, clipboard, http_server):
    one_at_a_time(sandbox, auto=False)
    a = serve_short_series(http_server, "a")
    sandbox.queue_file.write_text(json.dumps(IDLE_QUEUE))
    clipboard.set_text(a)
    holder = QueueLockHolder(sandbox.queue_file)
    try:
        run = sandbox.start()
        wait_until(lambda: holder.waiters() == 1, 30, "the run to wait for the queue file")
        sent = time.monotonic()
        run.send_signal(signal.SIGTERM)
        stopped = finish(sandbox, run, timeout=30, started=sent)
    finally:
        holder.release()
    assert stopped.exit_code == -signal.SIGTERM
    assert stopped.duration < 1
    assert http_server.requests() == []
    assert json.loads(sandbox.queue_file.read_text()) == IDLE_QUEUE
