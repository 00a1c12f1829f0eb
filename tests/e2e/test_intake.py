"""Clipboard intake as the network sees it: Unicode hosts in their IDNA
ASCII form, addresses the HTTP client cannot use dropped, and a clipboard
tool that fails in passing asked once more."""

import os
import shutil
import time

import pytest

from conftest import (ALL_DONE, STARTED, finish, folder_contents, serve_series, series_folders,
                      start_with_hosts)

NO_URLS = "有効なURLがありません。"
UNICODE_HOST = "bücher.tovrin-test"
ASCII_HOST = "xn--bcher-kva.tovrin-test"


@pytest.mark.skipif(os.geteuid() != 0 or shutil.which("unshare") is None,
                    reason="a private mount namespace needs root and unshare")
def test_a_unicode_host_downloads(sandbox, clipboard, http_server):
    served = serve_series(http_server, "本", ["p1.jpg", "p2.jpg"])
    clipboard.set_text(f"http://{UNICODE_HOST}:{http_server.port}/本/p2.jpg")
    sandbox.daemon.clear()
    result = finish(sandbox, start_with_hosts(sandbox, f"127.0.0.1 {ASCII_HOST}\n"))
    assert result.exit_code == 0, result.stderr
    assert result.bodies == [STARTED, ALL_DONE]
    [folder] = series_folders(sandbox.download_dir)
    assert folder_contents(folder) == {"p001.jpg": served["p1.jpg"], "p002.jpg": served["p2.jpg"]}
    assert "/%E6%9C%AC/p2.jpg" in http_server.requests()
    # Records show the address the run worked on: the ASCII host.
    assert ASCII_HOST in result.log_text


@pytest.mark.parametrize("address", [
    "http://127.0.0.1:99999/a/p1.jpg",
    "http://127.0.0.1:65536/a/p1.jpg",
    "http://ho st/a/p1.jpg",
    "http:///a/p1.jpg",
], ids=["port 99999", "port 65536", "space in the host", "empty host"])
def test_an_address_the_client_cannot_use_is_dropped_at_intake(sandbox, clipboard, address):
    clipboard.set_text(address)
    result = sandbox.run()
    assert result.exit_code == 0
    assert result.bodies == [NO_URLS]
    assert result.queue_text is None  # ended before any work


def test_a_dropped_address_leaves_the_others(sandbox, clipboard, http_server):
    served = serve_series(http_server, "book", ["p1.jpg"])
    clipboard.set_text(f"http://127.0.0.1:99999/x/p1.jpg\n{http_server.url('book/p1.jpg')}")
    result = sandbox.run()
    assert result.bodies == [STARTED, ALL_DONE]
    [folder] = series_folders(sandbox.download_dir)
    assert folder_contents(folder) == {"p001.jpg": served["p1.jpg"]}


def flaky_clipboard_tool(tmp_path, first_answer):
    """A stand-in wl-paste whose first call runs `first_answer` (shell) and
    whose later calls print TOVRIN_TEST_CLIPBOARD; calls are counted."""
    bin_dir = tmp_path / "flaky-bin"
    bin_dir.mkdir()
    calls = tmp_path / "clipboard-calls"
    tool = bin_dir / "wl-paste"
    tool.write_text(
        "#!/bin/sh\n"
        f"echo call >> '{calls}'\n"
        f"if [ \"$(wc -l < '{calls}')\" -eq 1 ]; then {first_answer}; fi\n"
        'printf %s "$TOVRIN_TEST_CLIPBOARD"\n')
    tool.chmod(0o755)

    def env_for(text):
        return {"WAYLAND_DISPLAY": "tovrin-test", "TOVRIN_TEST_CLIPBOARD": text,
                "PATH": f"{bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}"}
    return env_for, lambda: len(calls.read_text().splitlines()) if calls.exists() else 0


def test_a_clipboard_tool_that_fails_once_is_asked_again(sandbox, http_server, tmp_path):
    served = serve_series(http_server, "book", ["p1.jpg", "p2.jpg"])
    env_for, calls = flaky_clipboard_tool(
        tmp_path, "echo 'Failed to connect to a Wayland server' >&2; exit 1")
    # Without DISPLAY, as xclip would otherwise answer for the failed wl-paste.
    result = sandbox.run(env=env_for(http_server.url("book/p2.jpg")), unset=("DISPLAY",))
    assert calls() == 2
    assert result.bodies == [STARTED, ALL_DONE]
    [folder] = series_folders(sandbox.download_dir)
    assert folder_contents(folder) == {"p001.jpg": served["p1.jpg"], "p002.jpg": served["p2.jpg"]}


def test_an_empty_clipboard_is_not_asked_again(sandbox, tmp_path):
    env_for, calls = flaky_clipboard_tool(tmp_path, "echo 'No selection' >&2; exit 1")
    result = sandbox.run(env=env_for("https://host/a/p1.jpg"))
    assert calls() == 1
    assert result.bodies == [NO_URLS]
