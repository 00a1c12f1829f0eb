"""`cmake --install` of the build that made TOVRIN_BINARY: the binary, the
desktop entry, the man page and the bash completion land under the prefix, and the installed
binary downloads a series with its files beside it. A binary started by its
bare name through PATH keeps its files beside the executable found."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import SOURCE_DIR

sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))
import demo  # noqa: E402


@pytest.fixture
def build_dir(tovrin_binary):
    directory = tovrin_binary.parent
    if not (directory / "cmake_install.cmake").is_file():
        pytest.skip(f"{directory} is not a CMake build folder")
    # The user uninstalls with the manifest of their own install: keep it.
    manifest = directory / "install_manifest.txt"
    saved = manifest.read_bytes() if manifest.exists() else None
    yield directory
    if saved is None:
        manifest.unlink(missing_ok=True)
    else:
        manifest.write_bytes(saved)


def install(build_dir, prefix):
    result = subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(prefix)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return prefix


def desktop_exec_argv(entry):
    """The command line of a desktop entry as GLib, which launches it, reads it."""
    gi = pytest.importorskip("gi")
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
    info = Gio.DesktopAppInfo.new_from_filename(str(entry))
    assert info is not None, "GLib refuses the entry (or cannot find its binary)"
    return GLib.shell_parse_argv(info.get_commandline())[1]


# A prefix with characters that the entry's Exec key must quote.
@pytest.mark.parametrize("prefix_name", ["prefix", "my apps $HOME `x` (1)"])
def test_install_puts_every_file_in_place(build_dir, tmp_path, prefix_name):
    prefix = install(build_dir, tmp_path / prefix_name)

    binary = prefix / "bin" / "tovrin"
    entry = prefix / "share" / "applications" / "tovrin.desktop"
    man_page = prefix / "share" / "man" / "man1" / "tovrin.1"
    completion = prefix / "share" / "bash-completion" / "completions" / "tovrin"
    assert os.access(binary, os.X_OK)
    assert "complete -F _tovrin tovrin" in completion.read_text()

    validation = subprocess.run(["desktop-file-validate", str(entry)],
                                capture_output=True, text=True, timeout=60)
    assert (validation.returncode, validation.stdout + validation.stderr) == (0, "")
    assert desktop_exec_argv(entry) == [str(binary)]

    rendered = subprocess.run(["man", "--warnings", "-l", str(man_page)],
                              env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8",
                                       MANPAGER="cat", PAGER="cat"),
                              capture_output=True, text=True, timeout=60)
    assert (rendered.returncode, rendered.stderr) == (0, "")
    assert "TOVRIN(1)" in rendered.stdout and "ダウンロードを開始します。" in rendered.stdout

    manifest = (build_dir / "install_manifest.txt").read_text().splitlines()
    assert sorted(manifest) == sorted(str(p) for p in (binary, entry, man_page, completion))


def test_installed_binary_downloads_a_series(build_dir, tmp_path, sandbox, clipboard,
                                             http_server):
    prefix = install(build_dir, tmp_path / "prefix")
    # The installed binary runs in place, its three files beside it.
    sandbox.app_dir = prefix / "bin"
    sandbox.executable = sandbox.app_dir / "tovrin"
    demo.make_sample_series(http_server.root / "book")
    sandbox.write_config(demo.demo_config(tmp_path / "downloads"))
    clipboard.set_text(http_server.url("book/page008.jpg"))

    result = sandbox.run()

    assert result.exit_code == 0
    assert result.bodies == ["ダウンロードを開始します。",
                             "全処理完了。ただし失敗があります。\nダウンロード失敗したファイル：1"]
    folders = list((tmp_path / "downloads").iterdir())
    assert len(folders) == 1
    names = sorted(p.name for p in folders[0].iterdir())
    assert names == [demo.page_name(n, "webp") for n in sorted(demo.PAGES)]
    assert any(r.message.endswith("/book/page5.xxx") for r in result.log_records)
    assert sorted(p.name for p in sandbox.app_dir.iterdir()) == [
        "tovrin", "tovrin.log", "tovrin_config.json", "tovrin_que.txt"]


@pytest.mark.parametrize("how", ["bare name through PATH", "absolute path"])
def test_files_lie_beside_the_executable_however_it_is_started(sandbox, clipboard, how):
    # The current folder is the sandbox root, not the executable's folder; a
    # decoy of the same name earlier on PATH is not executable.
    decoy = sandbox.root / "decoy"
    decoy.mkdir()
    (decoy / "tovrin").write_text("not a program\n")
    path = f"{decoy}:{sandbox.app_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}"
    argv0 = "tovrin" if how.startswith("bare") else str(sandbox.executable)

    result = sandbox.run(argv0=argv0, env={"PATH": path})

    assert result.exit_code == 0
    assert result.bodies == ["有効なURLがありません。"]
    assert result.config is not None  # created beside the executable
    assert sorted(p.name for p in sandbox.app_dir.iterdir()) == ["tovrin", "tovrin_config.json"]
    assert sorted(p.name for p in sandbox.root.iterdir() if p.name.startswith("tovrin")) == []
    assert sorted(p.name for p in decoy.iterdir()) == ["tovrin"]
