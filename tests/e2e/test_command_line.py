"""The command line: --help, --version and mistakes leave no trace; --queue
reads the queue without changing it; addresses from arguments or standard
input instead of the clipboard, with exit statuses a script can use; a long
list of addresses on standard input without a flood of notifications."""

import ctypes
import fcntl
import json
import os
import re
import threading

import pytest

from conftest import (
    ALL_DONE, HANDED_OVER, IDLE_QUEUE, STARTED, STATUS, closing_urls, finish, messages,
    parse_log, run_config, serve_series, serve_short_series, series_folders, top_path,
    wait_for_request)

HEADING = "全処理完了。ただし失敗があります。"
DUPLICATE = "ダウンロード試行済みなので除外します。"
DUPLICATE_RECORD = "ダウンロード試行済みのため除外。："
REJECTED = "URLの解析でエラー"
USAGE_HINT = "Try 'tovrin --help' for more information.\n"


def library_version(name, symbol):
    function = getattr(ctypes.CDLL(name), symbol)
    function.restype = ctypes.c_char_p if symbol == "curl_version" else ctypes.c_int
    return function()


def curl_version():
    # "libcurl/7.88.1 OpenSSL/3.0.11 ..."
    return library_version("libcurl.so.4", "curl_version").decode().split()[0].split("/")[1]


def webp_version():
    number = library_version("libwebp.so.7", "WebPGetDecoderVersion")
    return f"{number >> 16}.{(number >> 8) & 0xff}.{number & 0xff}"


# --- Options that end at once --------------------------------------------------

def assert_left_no_trace(sandbox, http_server, result):
    assert http_server.requests() == []
    assert sorted(p.name for p in sandbox.app_dir.iterdir()) == ["tovrin"]
    assert result.notifications == []


@pytest.mark.parametrize("args, status, stdout, stderr", [
    (["--help"], 0, "usage", ""),
    (["-h"], 0, "usage", ""),
    (["--version"], 0, "version", ""),
    (["-V"], 0, "version", ""),
    (["--bogus"], 2, "", "tovrin: unknown option '--bogus'\n" + USAGE_HINT),
    (["-x", "https://127.0.0.1/a/img001.jpg"], 2, "", "tovrin: unknown option '-x'\n" + USAGE_HINT),
    (["--version=2"], 2, "", "tovrin: option '--version' takes no argument\n" + USAGE_HINT),
    (["--help", "https://127.0.0.1/a/img001.jpg"], 2, "",
     "tovrin: 'https://127.0.0.1/a/img001.jpg': an address goes with no option\n" + USAGE_HINT),
])
def test_options_that_end_at_once_leave_no_trace(sandbox, clipboard, http_server, args, status,
                                                 stdout, stderr):
    clipboard.set_text(serve_short_series(http_server, "a"))

    result = sandbox.run(args=args)

    assert (result.exit_code, result.stderr) == (status, stderr)
    if stdout == "usage":
        assert result.stdout.startswith("Usage: tovrin [URL]...\n")
        for text in ("--help", "--version", "--queue", "tovrin_que.txt", "Exit status:",
                     "\n  3  ", "man tovrin"):
            assert text in result.stdout
    elif stdout == "version":
        assert result.stdout == (f"tovrin 0.1.0\nlibcurl {curl_version()}\n"
                                 f"libwebp {webp_version()}\n")
    else:
        assert result.stdout == ""
    assert_left_no_trace(sandbox, http_server, result)


# --- Seeing the queue ----------------------------------------------------------

def test_queue_lists_the_waiting_addresses_and_changes_nothing(sandbox, http_server):
    assert sandbox.run(args=["--queue"]).stdout == ""  # no file: nothing waits
    assert not sandbox.queue_file.exists()

    waiting = ["https://127.0.0.1/a/img001.jpg", "https://user:secret@127.0.0.1/b/img002.jpg"]
    sandbox.queue_file.write_text(json.dumps(
        {"webImgUrls": waiting, "worker": {"not_acquired": {}}}))
    os.utime(sandbox.queue_file, (1_000_000_000, 1_000_000_000))
    before = sandbox.queue_file.read_bytes()

    result = sandbox.run(args=["--queue"])

    assert (result.exit_code, result.stderr) == (0, "")
    assert result.stdout == (
        "https://127.0.0.1/a/img001.jpg\nhttps://user:***@127.0.0.1/b/img002.jpg\n")
    assert sandbox.queue_file.read_bytes() == before
    assert sandbox.queue_file.stat().st_mtime == 1_000_000_000
    assert sorted(p.name for p in sandbox.app_dir.iterdir()) == ["tovrin", "tovrin_que.txt"]
    assert result.notifications == [] and http_server.requests() == []


def test_queue_names_the_working_run_and_its_address(sandbox, http_server, side_channel):
    a, b = (serve_short_series(http_server, name) for name in "ab")
    http_server.set_script({top_path(a): {"stall": 8}})
    sandbox.write_config(run_config(sandbox, auto=False))
    worker = sandbox.start(args=[a, b])
    try:
        wait_for_request(http_server, top_path(a))
        before = sandbox.queue_file.read_bytes()

        listed = finish(sandbox, sandbox.start(env=side_channel.env, args=["--queue"]),
                        daemon=side_channel.daemon, timeout=30)

        assert (listed.exit_code, listed.stderr) == (0, "")
        assert listed.stdout == f"作業中：プロセスID {worker.pid}：{a}\n{b}\n"
        assert sandbox.queue_file.read_bytes() == before
        assert side_channel.bodies() == []
    finally:
        http_server.set_script({})
    result = finish(sandbox, worker)
    assert result.exit_code == 0, result.stderr
    assert closing_urls(result) == [a, b]


def test_unreadable_queue_is_reported_with_status_1(sandbox):
    sandbox.queue_file.write_text("not a queue record")

    result = sandbox.run(args=["--queue"])

    assert result.exit_code == 1
    assert result.stdout == ""
    assert re.fullmatch(r"tovrin: .*tovrin_que\.txt: the queue file cannot be read: .+\n",
                        result.stderr)
    assert sandbox.queue_file.read_text() == "not a queue record"


# --- Addresses from arguments and standard input ---------------------------------

@pytest.mark.parametrize("how", ["argument", "standard input"])
def test_addresses_come_from_the_command_line_not_the_clipboard(sandbox, clipboard, http_server,
                                                                how):
    given = serve_short_series(http_server, "given")
    clipboard.set_text(serve_short_series(http_server, "copied"))
    sandbox.write_config(run_config(sandbox, auto=False))

    if how == "argument":
        result = sandbox.run(args=[given])
    else:
        result = sandbox.run(args=["-"], stdin=f"{given}\n")

    assert result.exit_code == 0, result.stderr
    assert result.bodies == [STARTED, ALL_DONE]
    assert {path.split("/")[1] for path in http_server.requests()} == {"given"}
    assert closing_urls(result) == [given]
    [folder] = series_folders(sandbox.download_dir)
    assert result.stderr == f"{ALL_DONE}\n{folder}\n"


@pytest.mark.parametrize("args, stdin, message", [
    (["ftp://127.0.0.1/a/img001.jpg"], None, "有効なURLがありません。"),
    (["-"], "", "有効なURLがありません。"),
    (["https://127.0.0.1/a/page.html"], None, "有効な画像のURLがありません。"),
])
def test_no_usable_address_ends_with_status_2(sandbox, clipboard, args, stdin, message):
    clipboard.set_text("https://127.0.0.1/a/img001.jpg")

    result = sandbox.run(args=args, stdin=stdin)

    assert (result.exit_code, result.stderr) == (2, message + "\n")
    assert result.bodies == [message]


def test_failed_numbers_end_with_status_3_only_for_the_command_line(sandbox, clipboard,
                                                                    http_server):
    serve_series(http_server, "gap", ["img001.jpg", "img003.jpg"])  # 2 is missing
    url = http_server.url("gap/img003.jpg")
    sandbox.write_config(run_config(sandbox, auto=False))
    expected = [STARTED, f"{HEADING}\nダウンロード失敗したファイル：1"]

    given = sandbox.run(args=[url])
    clipboard.set_text(url)
    copied = sandbox.run()

    assert (given.exit_code, given.bodies) == (3, expected)
    assert (copied.exit_code, copied.bodies) == (0, expected)


def test_an_argument_handed_to_the_working_run(sandbox, clipboard, http_server, side_channel):
    a, b = (serve_short_series(http_server, name) for name in "ab")
    http_server.set_script({top_path(a): {"stall": 4}})
    sandbox.write_config(run_config(sandbox, auto=False))
    clipboard.set_text(a)
    worker = sandbox.start()
    wait_for_request(http_server, top_path(a))

    handed = finish(sandbox, sandbox.start(env=side_channel.env, args=[b]),
                    daemon=side_channel.daemon, timeout=30)

    assert (handed.exit_code, handed.stderr) == (0, HANDED_OVER + "\n")
    assert side_channel.bodies() == [HANDED_OVER]
    result = finish(sandbox, worker)
    assert result.exit_code == 0, result.stderr
    assert closing_urls(result) == [a, b]
    assert result.queue == IDLE_QUEUE


# --- A long list on standard input ---------------------------------------------

class LogCollector:
    """Moves the log file aside, under its lock, whenever it grows past a
    few hundred records, as a log rotation would, so that the run's own trim
    (at 3999 lines) never cuts a record the test has not read. A record
    appended meanwhile lands in the piece moved aside."""

    ROTATE_SIZE = 64 * 1024  # bytes: some 500 records

    def __init__(self, log_file, folder):
        self.log_file = log_file
        self.folder = folder
        self.pieces = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._rotate_while_running, daemon=True)
        self.thread.start()

    def _rotate(self):
        try:
            if self.log_file.stat().st_size < self.ROTATE_SIZE:
                return
            with open(self.log_file, "rb") as log:
                fcntl.flock(log, fcntl.LOCK_EX)
                piece = self.folder / f"log-piece-{len(self.pieces):04}"
                os.rename(self.log_file, piece)
                self.pieces.append(piece)
        except FileNotFoundError:
            pass

    def _rotate_while_running(self):
        while not self.stopping.wait(0.005):
            self._rotate()

    def records(self):
        """Every record of the run, after it has ended."""
        self.stopping.set()
        self.thread.join()
        texts = [p.read_text(encoding="utf-8") for p in self.pieces]
        if self.log_file.exists():
            texts.append(self.log_file.read_text(encoding="utf-8"))
        return parse_log("".join(texts))


def test_twenty_thousand_duplicates_on_standard_input(sandbox, http_server, tmp_path):
    url = serve_short_series(http_server, "long", top=1)
    sandbox.write_config(run_config(sandbox, auto=False))
    count = 20_000
    collector = LogCollector(sandbox.log_file, tmp_path)

    result = sandbox.run(args=["-"], stdin=f"{url}\n" * count)
    records = collector.records()

    assert result.exit_code == 0, result.stderr
    assert result.bodies == ([STARTED] + [f"{DUPLICATE}\n{url}"] * 10 +
                             [f"{HEADING}\n重複URLを無視：{count - 1}"])
    assert messages(records, STATUS, DUPLICATE_RECORD) == [DUPLICATE_RECORD + url] * (count - 1)
    assert http_server.requests().count(top_path(url)) == 1
    assert result.duration < 60


def test_addresses_without_a_number_are_shown_ten_times(sandbox, http_server):
    urls = [http_server.url(f"plain/page.jpg?n={n}") for n in range(25)]
    sandbox.write_config(run_config(sandbox, auto=False))

    result = sandbox.run(args=["-"], stdin="".join(u + "\n" for u in urls))

    assert result.exit_code == 0, result.stderr
    assert result.bodies == ([STARTED] + [f"{REJECTED}\n{u}" for u in urls[:10]] +
                             [f"{HEADING}\n数字が無いURL：25"])
    assert len(messages(result.log_records, prefix="ダウンロード準備でエラー。")) == 25
    assert http_server.requests() == []
