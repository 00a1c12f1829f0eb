"""The clipboard on every desktop: under Wayland, xclip stands in for a
wl-paste that cannot reach a compositor; with no clipboard tool at all the
user is told which packages to install, never that no address was copied."""

import os

import pytest

from conftest import ALL_DONE, STARTED, folder_contents, serve_series, series_folders

NO_URLS = "有効なURLがありません。"
NO_TOOL = "クリップボードを読むツールがありません。"
TOOLS = {"wl-paste": "/usr/bin/wl-paste", "xclip": "/usr/bin/xclip"}


def path_with(tmp_path, tools):
    """A PATH of one folder holding only `tools`."""
    folder = tmp_path / ("tools-" + "-".join(tools or ["none"]))
    folder.mkdir()
    for name in tools:
        if not os.path.exists(TOOLS[name]):
            pytest.skip(f"{TOOLS[name]} is not installed")
        (folder / name).symlink_to(TOOLS[name])
    return str(folder)


# A WAYLAND_DISPLAY naming no compositor, as a stale one in tmux does.
def stale_wayland(tmp_path, tools):
    return {"WAYLAND_DISPLAY": "tovrin-no-compositor", "PATH": path_with(tmp_path, tools)}


@pytest.mark.parametrize("tools", [["xclip"], ["wl-paste", "xclip"]], ids=["xclip only", "both"])
def test_under_a_stale_wayland_display_the_x11_clipboard_is_read(
        sandbox, clipboard, http_server, tmp_path, tools):
    served = serve_series(http_server, "book", ["p1.jpg", "p2.jpg"])
    clipboard.set_text(http_server.url("book/p2.jpg"))
    result = sandbox.run(env=stale_wayland(tmp_path, tools))
    assert result.exit_code == 0
    assert result.bodies == [STARTED, ALL_DONE]
    [folder] = series_folders(sandbox.download_dir)
    assert folder_contents(folder) == {"p001.jpg": served["p1.jpg"], "p002.jpg": served["p2.jpg"]}


@pytest.mark.parametrize("wayland", [True, False], ids=["Wayland and X11", "X11"])
def test_without_any_clipboard_tool_the_packages_are_named(
        sandbox, clipboard, tmp_path, wayland):
    clipboard.set_text("https://127.0.0.1:1/a/p1.jpg")
    env = stale_wayland(tmp_path, []) if wayland else {"PATH": path_with(tmp_path, [])}
    result = sandbox.run(env=env)
    assert result.exit_code == 1
    [body] = result.bodies
    assert body.startswith(NO_TOOL + "\n")
    assert "wl-clipboard" in body and "xclip" in body
    assert result.stderr == body + "\n"  # not a terminal, and still told
    assert NO_URLS not in result.bodies and NO_URLS not in result.stderr
    assert result.log_text is None
    assert result.queue_text is None
