"""Series packed into a comic-book archive (.cbz) beside their folder: the
entries and ComicInfo.xml, the folder in the Trash, a real reader opening it,
a full disk while packing, kills at the archive's naming and at the
folder's trashing, a resumed series, a name clash, and no archive when none
is configured."""

import os
import re
import shutil
import subprocess
import time
import urllib.parse
import xml.etree.ElementTree as ElementTree
import zipfile
from pathlib import Path

import pytest

from conftest import (
    FAILURE, STATUS, closing_urls, file_url, messages, read_queue, run_config,
    series_folders, stop, wait_for_request, wait_until)

CONVERT = "/usr/bin/convert"
CWEBP = "/usr/bin/cwebp"
PACKED = "連番を書庫にまとめた。："
NOT_PACKED = "連番を書庫にまとめられず。"
NOTES = "ダウンロードできなかった番号：5"

# Page 5 is missing; page 3 is no picture at all, so it cannot convert and
# is packed as downloaded. The series converts to JPEG, which every reader
# shows. Each picture has its own size and colour.
PAGES = {
    "p001.jpg": ("red", "60x80"),
    "p002.png": ("lime", "61x81"),
    "p003.png": None,
    "p004.webp": ("blue", "62x82"),
    "p006.jpg": ("yellow", "63x83"),
    "p007.png": ("cyan", "64x84"),
    "p008.jpg": ("magenta", "65x85"),
}
ENTRIES = ["ComicInfo.xml", "p001.jpg", "p002.jpg", "p003.png", "p004.jpg", "p006.jpg",
           "p007.jpg", "p008.jpg"]


def picture(tmp_path, name, colour, size):
    png = tmp_path / (name + ".src.png")
    subprocess.run([CONVERT, "-size", size, f"xc:{colour}", str(png)], check=True)
    out = tmp_path / name
    if name.endswith(".webp"):
        subprocess.run([CWEBP, "-quiet", "-lossless", str(png), "-o", str(out)], check=True)
    else:
        subprocess.run([CONVERT, str(png), str(out)], check=True)
    return out.read_bytes()


def serve_pages(server, tmp_path, folder="book"):
    for name, look in PAGES.items():
        path = server.root / folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(b"not a picture " + os.urandom(200) if look is None
                         else picture(tmp_path, name, *look))
    return server.url(f"{folder}/p008.jpg")


def archive_config(sandbox, **archive):
    config = run_config(sandbox)
    config["downloadTarget"]["exts"] = ["jpg", "webp", "png", "gif"]
    config["downloadSave"].update(archive)
    return config


def trash_files(sandbox):
    trash = sandbox.home / ".local" / "share" / "Trash" / "files"
    return sorted(p.name for p in trash.iterdir()) if trash.is_dir() else []


def archives(directory):
    return sorted(p for p in Path(directory).iterdir() if p.suffix == ".cbz")


def leftovers(directory):
    """Hidden files: a temporary name would show here."""
    return sorted(p.name for p in Path(directory).iterdir() if p.name.startswith("."))


def identify(path):
    return subprocess.run(["/usr/bin/identify", "-format", "%w %h", str(path)],
                          check=True, capture_output=True, text=True).stdout.split()


@pytest.mark.notification_capabilities("body body-markup actions")
def test_a_series_with_a_gap_and_a_failed_page_is_packed(
        sandbox, http_server, file_manager, tmp_path):
    url = serve_pages(http_server, tmp_path) + "?w=1&token=secret#top"
    sandbox.write_config(archive_config(sandbox, archive="cbz"))
    file_manager.mock.AddMethod("", "ShowItems", "ass", "", "")

    result = sandbox.run(args=["-v", url.replace("://", "://reader:pw@", 1)])

    assert series_folders(sandbox.download_dir) == []
    [archive] = archives(sandbox.download_dir)
    assert re.fullmatch(r"_\d{15}_[0-9A-F]{8}\.cbz", archive.name)
    folder_name = archive.name[:-4]
    # The folder went to the Trash only once its archive was whole.
    assert folder_name in trash_files(sandbox)
    assert leftovers(sandbox.download_dir) == []
    assert subprocess.run(["unzip", "-t", str(archive)], capture_output=True).returncode == 0

    with zipfile.ZipFile(archive) as zf:
        infos = zf.infolist()
        assert [i.filename for i in infos] == ENTRIES
        assert [i.filename for i in infos] == sorted(i.filename for i in infos)
        assert all(i.compress_type == zipfile.ZIP_STORED for i in infos)
        assert zf.read("p003.png").startswith(b"not a picture ")
        extracted = tmp_path / "extracted"
        zf.extractall(extracted)
    subprocess.run(["xmllint", "--noout", str(extracted / "ComicInfo.xml")], check=True)
    info = ElementTree.parse(extracted / "ComicInfo.xml").getroot()
    assert info.tag == "ComicInfo"
    assert [e.tag for e in info] == ["Title", "Notes", "Web", "PageCount", "Pages"]
    assert info.findtext("Title") == "p008"
    assert info.findtext("Web") == http_server.url("book/p008.jpg") + "?w=1"
    assert info.findtext("Notes") == NOTES
    assert info.findtext("PageCount") == "7"
    pages = info.find("Pages").findall("Page")
    assert [p.get("Image") for p in pages] == [str(i) for i in range(7)]
    for page, name in zip(pages, ENTRIES[1:]):
        assert page.get("ImageSize") == str((extracted / name).stat().st_size), name
        if name == "p003.png":
            assert page.get("ImageWidth") is None
        else:
            assert [page.get("ImageWidth"), page.get("ImageHeight")] == identify(
                extracted / name), name

    assert messages(result.log_records, STATUS, PACKED) == [PACKED + archive.as_uri()]
    assert f"packed 7 pages" in result.stderr and str(archive) in result.stderr
    # "Open folder" shows the archive.
    closing = result.notifications[-1]
    # The server numbers its notifications from 1; a redraw keeps its number.
    closing_id = sum(1 for _, n in sandbox.daemon.timed_notifications() if n.replaces_id == 0)
    sandbox.daemon.invoke(closing_id, "default")
    wait_until(lambda: [c for _, name, c in file_manager.mock.GetCalls()
                        if str(name) == "ShowItems"], 10, "ShowItems")
    [items] = [[str(u) for u in c[0]] for _, name, c in file_manager.mock.GetCalls()
               if str(name) == "ShowItems"]
    assert items == [archive.as_uri()]
    assert closing.body.startswith("全処理完了。")

    # A real comic reader opens it and shows its first page, the red one.
    shot = tmp_path / "shot.png"
    reader_home = tmp_path / "reader-home"
    reader_home.mkdir()
    env = dict(os.environ, DISPLAY=sandbox.env["DISPLAY"], HOME=str(reader_home))
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    reader = subprocess.Popen(["zathura", str(archive)], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def red_shown():
            subprocess.run(["import", "-window", "root", str(shot)], env=env,
                           capture_output=True, timeout=20)
            if not shot.exists():
                return False
            counts = subprocess.run(
                [CONVERT, str(shot), "-fuzz", "10%", "-fill", "black", "+opaque", "red",
                 "-format", "%[fx:mean*w*h]", "info:"],
                capture_output=True, text=True).stdout
            return float(counts or 0) > 500
        wait_until(red_shown, 30, "zathura to show the first page")
    finally:
        stop(reader)


def test_a_full_disk_while_packing_leaves_the_folder_and_no_archive(
        sandbox, http_server, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("needs root (mount)")
    names = [f"img{n:03}.jpg" for n in range(1, 6)]
    for name in names:
        path = http_server.root / "big" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(name.encode() + os.urandom(400 * 1024))
    config = archive_config(sandbox, archive="cbz")
    config["convertable"]["auto"] = False
    sandbox.write_config(config)
    sandbox.download_dir.mkdir(parents=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs",
                    str(sandbox.download_dir)], check=True)
    try:
        url = http_server.url("big/img005.jpg")
        result = sandbox.run(args=[url])
        [folder] = series_folders(sandbox.download_dir)
        assert sorted(p.name for p in folder.iterdir()) == names
        for name in names:
            assert (folder / name).read_bytes() == (http_server.root / "big" / name).read_bytes()
        assert archives(sandbox.download_dir) == []
        assert leftovers(sandbox.download_dir) == []
        assert trash_files(sandbox) == []
    finally:
        subprocess.run(["umount", "-l", str(sandbox.download_dir)], check=False)
    [record] = messages(result.log_records, FAILURE, NOT_PACKED)
    assert record.endswith("：" + folder.as_uri() + "/")
    assert "ENOSPC" in record
    assert record in result.stderr
    assert closing_urls(result) == [url]
    assert messages(result.log_records, STATUS, PACKED) == []


def syscall_count(sandbox, syscalls, marker):
    """Runs the series under strace once and returns, for the thread that
    made the call whose line holds `marker`, that call's name and its
    place among that thread's calls of `syscalls`."""
    trace = sandbox.root / "trace.txt"
    subprocess.run(["strace", "-f", "-qq", "-o", str(trace), "-e", f"trace={syscalls}",
                    str(sandbox.executable)],
                   cwd=sandbox.root, env=sandbox.env, stdin=subprocess.DEVNULL,
                   capture_output=True, timeout=120, check=True)
    counts = {}
    for line in trace.read_text().splitlines():
        match = re.match(r"(\d+)\s+(\w+)\(", line)
        if not match:
            continue
        pid, name = match.groups()
        counts[pid] = counts.get(pid, 0) + 1
        if marker(line):
            return name, counts[pid]
    raise AssertionError("no call found:\n" + trace.read_text())


def reset(sandbox):
    shutil.rmtree(sandbox.download_dir, ignore_errors=True)
    shutil.rmtree(sandbox.home / ".local" / "share" / "Trash", ignore_errors=True)
    sandbox.queue_file.unlink(missing_ok=True)
    sandbox.log_file.unlink(missing_ok=True)


@pytest.mark.parametrize("where", ["archive", "folder"])
def test_a_kill_at_the_archives_naming_or_the_folders_trashing_loses_nothing(
        sandbox, clipboard, http_server, tmp_path, where):
    url = serve_pages(http_server, tmp_path)
    sandbox.write_config(archive_config(sandbox, archive="cbz"))
    clipboard.set_text(url)
    if where == "archive":
        syscalls = "link,linkat"
        name, n = syscall_count(sandbox, syscalls, lambda line: ".cbz" in line)
    else:
        syscalls = "rename,renameat,renameat2"
        name, n = syscall_count(
            sandbox, syscalls,
            lambda line: re.search(r'/_\d{15}_[0-9A-F]{8}", "[^"]*/Trash/files/', line))
    reset(sandbox)

    killed = subprocess.run(
        ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={syscalls}",
         "-e", f"inject={name}:signal=SIGKILL:when={n}", str(sandbox.executable)],
        cwd=sandbox.root, env=sandbox.env, stdin=subprocess.DEVNULL,
        capture_output=True, timeout=120)
    assert killed.returncode != 0

    made = archives(sandbox.download_dir)
    trashed = [f for f in trash_files(sandbox) if f.startswith("_")]
    folders = series_folders(sandbox.download_dir)
    if where == "archive":
        assert (made, trashed, len(folders)) == ([], [], 1)
    else:
        # The archive is whole; the folder was not yet trashed.
        assert [a.name for a in made] == [folders[0].name + ".cbz"]
        assert subprocess.run(["unzip", "-t", str(made[0])],
                              capture_output=True).returncode == 0
    assert leftovers(sandbox.download_dir) == []

    # The next run takes the series up again and ends with one archive, the
    # folder in the Trash.
    result = sandbox.run()
    [folder] = folders
    assert series_folders(sandbox.download_dir) == []
    assert [a.name for a in archives(sandbox.download_dir)] == [folder.name + ".cbz"]
    # (The Trash may give it another name: the killed run left its record.)
    assert [f for f in trash_files(sandbox) if f.startswith(folder.name)]
    with zipfile.ZipFile(archives(sandbox.download_dir)[0]) as zf:
        assert zf.namelist() == ENTRIES
        assert zf.testzip() is None
    # One record for the archive, over both runs (the log is theirs).
    assert len(messages(result.log_records, STATUS, PACKED)) == 1


def test_a_resumed_series_is_packed_once(sandbox, clipboard, http_server, tmp_path):
    url = serve_pages(http_server, tmp_path)
    config = archive_config(sandbox, archive="cbz")
    config["downloader"]["parallelRequests"] = 1
    sandbox.write_config(config)
    http_server.set_script({"/book/p004.webp": {"stall": 30}})
    clipboard.set_text(url)
    worker = sandbox.start()
    wait_for_request(http_server, "/book/p004.webp")
    worker.kill()
    worker.communicate(timeout=30)
    assert archives(sandbox.download_dir) == []
    assert read_queue(sandbox)["seriesProgress"][url]["walkFinished"] is False

    http_server.set_script({})
    result = sandbox.run()

    [archive] = archives(sandbox.download_dir)
    assert series_folders(sandbox.download_dir) == []
    with zipfile.ZipFile(archive) as zf:
        assert zf.namelist() == ENTRIES
    assert messages(result.log_records, STATUS, PACKED) == [PACKED + archive.as_uri()]


def test_the_option_packs_and_keep_folder_keeps_the_folder(
        sandbox, http_server, tmp_path):
    url = serve_pages(http_server, tmp_path)
    sandbox.write_config(archive_config(sandbox, archive="", archive_keepFolder=True))

    # --archive asks for it for this run alone.
    result = sandbox.run(args=["--archive", "cbz", url])

    assert result.exit_code == 3  # pages failed
    [folder] = series_folders(sandbox.download_dir)
    assert archives(sandbox.download_dir) == [sandbox.download_dir / (folder.name + ".cbz")]
    assert sorted(p.name for p in folder.iterdir()) == ENTRIES[1:]
    assert folder.name not in trash_files(sandbox)


def test_a_name_clash_gets_the_files_suffix(sandbox, clipboard, http_server, tmp_path):
    url = serve_pages(http_server, tmp_path)
    config = archive_config(sandbox, archive="cbz")
    # The series goes straight into the download folder, whose archive lies
    # beside it; a file of that name is there already.
    config["z_developerOnly"]["downloadFolder_notCreateTimestampFolder"] = True
    sandbox.write_config(config)
    sandbox.download_dir.mkdir(parents=True)
    taken = sandbox.desktop / (sandbox.download_dir.name + ".cbz")
    taken.write_bytes(b"someone else's")
    clipboard.set_text(url)

    result = sandbox.run()

    assert taken.read_bytes() == b"someone else's"
    archive = sandbox.desktop / (sandbox.download_dir.name + "_(1).cbz")
    assert archives(sandbox.desktop) == [taken, archive]
    with zipfile.ZipFile(archive) as zf:
        assert zf.namelist() == ENTRIES
    # The shared folder is never trashed.
    assert sandbox.download_dir.is_dir()
    assert [urllib.parse.unquote(m) for m in messages(result.log_records, STATUS, PACKED)] == [
        PACKED + "file://" + str(archive)]


def test_without_the_archive_key_nothing_is_packed(sandbox, clipboard, http_server, tmp_path):
    url = serve_pages(http_server, tmp_path)
    config = archive_config(sandbox)
    assert "archive" not in config["downloadSave"]
    sandbox.write_config(config)
    clipboard.set_text(url)

    result = sandbox.run()

    [folder] = series_folders(sandbox.download_dir)
    assert sorted(p.name for p in folder.iterdir()) == ENTRIES[1:]
    assert archives(sandbox.download_dir) == []
    assert not any("書庫" in r.message for r in result.log_records)
    assert all(n.name != "_" for n in map(Path, trash_files(sandbox)))
    assert folder.name not in trash_files(sandbox)
    assert sandbox.config_file.read_text(encoding="utf-8") == result.config_text
    assert "archive" not in result.config["downloadSave"]
