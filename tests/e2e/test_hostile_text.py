"""Hostile text in addresses never reaches the log or a notification as it
is, and special files beside the executable never hold a run up."""

import os
import time

from conftest import (
    ALL_DONE, LOG_RECORD, STARTED, run_config, seed_log, serve_series, series_folders)


def test_password_in_an_address_is_never_shown_nor_logged(sandbox, clipboard, http_server):
    serve_series(http_server, "p", ["img001.jpg", "img002.jpg"])
    url = http_server.url("p/img002.jpg").replace("http://", "http://alice:S3cretPW@")
    # The first series is a duplicate, so the address is also notified.
    clipboard.set_text(f"{url}\n{url}")

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert len(series_folders(sandbox.download_dir)) == 1
    assert len(list(series_folders(sandbox.download_dir)[0].iterdir())) == 2
    texts = [result.log_text, result.stderr, result.stdout] + result.bodies
    assert not any("S3cretPW" in text for text in texts)
    assert "alice:***@" in result.log_text
    assert any("alice:***@" in body for body in result.bodies)


def test_line_breaks_in_a_name_stay_inside_one_log_record(sandbox, clipboard, http_server):
    name = "a\nb\rc\u2028d\u202ee_"
    serve_series(http_server, "h", [f"{name}{n:03}.jpg" for n in (1, 2)])
    encoded = "a%0Ab%0Dc%E2%80%A8d%E2%80%AEe_002.jpg"
    seed_log(sandbox, 4100)
    # The log records of the run name the file (a failure to save it).
    sandbox.write_config(run_config(sandbox))
    clipboard.set_text(http_server.url(f"h/{encoded}"))

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    lines = result.log_text.split("\n")
    assert lines[-1] == "" and len(lines) - 1 == 3999
    assert all(LOG_RECORD.match(line) for line in lines[:-1]), lines[-5:]
    assert not any(c in result.log_text for c in "\r\u2028\u202e")
    assert not any(c in body for body in result.bodies for c in "\r\u2028\u202e")


def test_fifo_at_the_config_or_log_path_does_not_hold_the_run(sandbox, clipboard, http_server):
    serve_series(http_server, "f", ["img001.jpg", "img002.jpg"])
    for index, path in enumerate([sandbox.config_file, sandbox.log_file]):
        for other in (sandbox.config_file, sandbox.log_file):
            if other.exists() or other.is_fifo():
                other.unlink()
        os.mkfifo(path)
        clipboard.set_text(http_server.url(f"f/img002.jpg?run={index}"))
        # Sandbox.run would read the FIFO itself; the run is collected here.
        sandbox.daemon.clear()
        started = time.monotonic()
        process = sandbox.start()
        _, stderr = process.communicate(timeout=30)
        assert time.monotonic() - started < 10
        assert process.returncode == 0, stderr
        bodies = [n.body for n in sandbox.daemon.notifications()]
        assert bodies[:2] == [STARTED, ALL_DONE], bodies
        if path == sandbox.log_file:  # the usual report of a log that cannot be opened
            assert bodies[2:] == ["ログ記録数上限超過の削除が失敗しました。\n"
                                  "fileDescriptorOpenError: EINVAL (Invalid argument)"]
        assert path.is_fifo()
    assert len(series_folders(sandbox.download_dir)) == 2
