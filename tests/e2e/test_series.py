"""Saved files of a series: whole or absent on a full disk, names without
control or direction characters, and names too long for the filesystem
shortened so that they save, convert and go to the Trash."""

import os
import subprocess
import urllib.parse

import pytest

from conftest import STARTED, UNEXPECTED, messages, run_config, series_folders
from test_convert import make_image

HEADING = "全処理完了。ただし失敗があります。"


@pytest.fixture
def small_tmpfs(tmp_path):
    """A 256 KiB tmpfs, mounted for the test (as root) and always unmounted."""
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    mount_point = tmp_path / "small"
    mount_point.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(mount_point)],
                   check=True)
    try:
        yield mount_point
    finally:
        subprocess.run(["umount", "-l", str(mount_point)], check=True)


def test_full_disk_leaves_only_whole_files(sandbox, clipboard, http_server, small_tmpfs):
    served = {}
    for n in range(1, 11):
        name = f"img{n:03}.jpg"
        served[name] = f"{name} ".encode() + os.urandom(60_000)
        path = http_server.root / "f" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(served[name])
    sandbox.write_config(run_config(sandbox, download_dir=small_tmpfs, auto=False))
    clipboard.set_text(http_server.url("f/img010.jpg"))

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    [folder] = series_folders(small_tmpfs)
    saved = {p.name: p.read_bytes() for p in folder.iterdir()}
    assert 0 < len(saved) < 10
    for name, data in saved.items():
        assert data == served[name], name  # no empty or cut-off file
    assert [p for p in small_tmpfs.iterdir() if p != folder] == []
    unsaved = 10 - len(saved)
    records = messages(result.log_records, UNEXPECTED, "DLしたが保存できず。")
    assert len(records) == unsaved
    assert all("ENOSPC" in record for record in records)
    assert result.bodies == [STARTED, f"{HEADING}\nDLしたが保存失敗したファイル：{unsaved}"]


def test_control_and_direction_characters_are_saved_as_underscores(
        sandbox, clipboard, http_server):
    decoded = "a\nb\rc\u2028d\u202ee"
    for n in (1, 2):
        path = http_server.root / "c" / f"{decoded}{n:03}.jpg"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(b"page %d" % n)
    sandbox.write_config(run_config(sandbox, auto=False))
    clipboard.set_text(http_server.url("c/a%0Ab%0Dc%E2%80%A8d%E2%80%AEe002.jpg"))

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    [folder] = series_folders(sandbox.download_dir)
    assert sorted(p.name for p in folder.iterdir()) == ["a_b_c_d_e001.jpg", "a_b_c_d_e002.jpg"]
    assert (folder / "a_b_c_d_e001.jpg").read_bytes() == b"page 1"


def test_too_long_name_is_shortened_converted_and_trashed(
        sandbox, clipboard, http_server, tmp_path):
    left = "\u3042" * 99  # with the number, 300 bytes before the extension
    copied = urllib.parse.quote(left) + "001.jpg"
    (http_server.root / "l").mkdir(parents=True)
    (http_server.root / "l" / "real.jpg").write_bytes(make_image(tmp_path, "l", "16x8", "jpg"))
    http_server.set_script({"/l/" + copied: {"file": "l/real.jpg"}})
    config = run_config(sandbox)
    config["convertable"]["force"] = "png"
    sandbox.write_config(config)
    clipboard.set_text(http_server.url("l/" + copied))

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert messages(result.log_records, UNEXPECTED) == []
    [folder] = series_folders(sandbox.download_dir)
    [converted] = [p.name for p in folder.iterdir()]
    # 255 bytes less a collision suffix (9), "." + the longest extension (4)
    # and ".trashinfo" (10) leave 231 for the name before its suffix.
    base = converted.removesuffix("001.png")
    assert base and set(base) == {"\u3042"}
    assert 231 - 2 <= len(converted.encode()) - len(".png") <= 231
    trash = sandbox.home / ".local" / "share" / "Trash"
    assert [p.name for p in (trash / "files").iterdir()] == [base + "001.jpg"]
    assert [p.name for p in (trash / "info").iterdir()] == [base + "001.jpg.trashinfo"]
