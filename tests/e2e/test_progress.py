"""The progress line on standard error: drawn in place while a series
downloads when standard error is a terminal, then cleared, and the closing
notification's text and the series folders printed; nothing is written when
standard error is not a terminal."""

import re
import subprocess
import sys
import unicodedata
from pathlib import Path

import pytest

from conftest import RUN_TIMEOUT, SOURCE_DIR, run_on_terminal

sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))
import demo  # noqa: E402

PAGES = {1: "jpg", 2: "jpg", 4: "png", 5: "jpg"}  # 3 is missing
LAST = max(PAGES)
LINE = re.compile(r"\r([^\r\x1b]*)\x1b\[K")


def display_width(text):
    width = 0
    for c in text:
        if unicodedata.combining(c):
            continue
        width += 2 if unicodedata.east_asian_width(c) in ("W", "F") else 1
    return width


@pytest.fixture
def series_run(sandbox, clipboard, http_server, tmp_path):
    """A sandbox whose clipboard holds the last page of a served series."""
    demo.make_sample_series(http_server.root / "book", PAGES)
    sandbox.write_config(demo.demo_config(tmp_path / "downloads"))
    clipboard.set_text(http_server.url(f"book/{demo.page_name(LAST, PAGES[LAST])}"))
    sandbox.downloads = tmp_path / "downloads"
    return sandbox


def saved_files(sandbox):
    folders = [p for p in sandbox.downloads.iterdir() if p.is_dir()]
    assert len(folders) == 1
    return sorted(p.name for p in folders[0].iterdir())


def test_line_is_drawn_in_place_and_cleared(series_run):
    status, output = run_on_terminal(series_run, 80)

    assert status == 0
    lines = LINE.findall(output)
    # One line per number, one for the conversion, then the clearing.
    assert lines == [
        "page005.jpg  番号 5  保存 0  失敗 0",
        "page005.jpg  番号 4  保存 1  失敗 0",
        "page005.jpg  番号 3  保存 2  失敗 0",
        "page005.jpg  番号 2  保存 2  失敗 1",
        "page005.jpg  番号 1  保存 3  失敗 1",
        "page005.jpg  変換中  保存 4  失敗 1",
        "",
    ]
    # The terminal turns each line feed into a carriage return and a line feed.
    line_area, closing = output.rsplit("\r\x1b[K", 1)
    assert "\n" not in line_area
    assert closing == ("全処理完了。ただし失敗があります。\r\n"
                       "ダウンロード失敗したファイル：1\r\n"
                       f"{series_folder(series_run)}\r\n")
    assert saved_files(series_run) == ["page001.jpg", "page002.jpg", "page004.jpg",
                                       "page005.jpg"]


def series_folder(sandbox):
    folders = [p for p in sandbox.downloads.iterdir() if p.is_dir()]
    assert len(folders) == 1
    return folders[0]


def test_every_series_folder_is_printed_at_the_end(series_run, clipboard, http_server):
    demo.make_sample_series(http_server.root / "other", {1: "jpg", 2: "jpg"})
    clipboard.set_text(http_server.url("book/page005.jpg") + "\n"
                       + http_server.url("other/page002.jpg"))

    status, output = run_on_terminal(series_run, 80)

    assert status == 0
    folders = sorted(p for p in series_run.downloads.iterdir() if p.is_dir())
    assert len(folders) == 2
    closing = output.rsplit("\r\x1b[K", 1)[1].split("\r\n")
    assert closing[-1] == ""
    # In the order the series were downloaded: the folder names are time stamps.
    assert closing[-3:-1] == [str(f) for f in folders]


@pytest.mark.parametrize("clipboard_text, closing", [
    (None, "有効なURLがありません。"),
    ("https://127.0.0.1/page.txt", "有効な画像のURLがありません。"),
])
def test_an_early_end_prints_its_notification(sandbox, clipboard, clipboard_text, closing):
    if clipboard_text is not None:
        clipboard.set_text(clipboard_text)

    status, output = run_on_terminal(sandbox, 80)

    assert status == 0
    assert output == closing + "\r\n"
    assert [n.body for n in sandbox.daemon.notifications()] == [closing]


@pytest.mark.parametrize("columns", [30, 20, 2])
def test_line_is_cut_to_the_terminal_width(series_run, columns):
    status, output = run_on_terminal(series_run, columns)

    assert status == 0
    lines = LINE.findall(output)
    assert len(lines) == 7
    assert all(display_width(line) <= columns - 1 for line in lines), lines
    assert lines[-1] == ""


def test_nothing_is_written_when_standard_error_is_a_file(series_run, tmp_path):
    stderr_file = tmp_path / "stderr.txt"
    with open(stderr_file, "wb") as stderr:
        process = subprocess.run(
            [str(series_run.executable)], cwd=series_run.root, env=series_run.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr,
            timeout=RUN_TIMEOUT)

    assert process.returncode == 0
    assert stderr_file.read_bytes() == b""  # neither the line nor the closing text
    assert [n.body for n in series_run.daemon.notifications()] == [
        "ダウンロードを開始します。",
        "全処理完了。ただし失敗があります。\nダウンロード失敗したファイル：1",
    ]
    assert saved_files(series_run) == ["page001.jpg", "page002.jpg", "page004.jpg",
                                       "page005.jpg"]
