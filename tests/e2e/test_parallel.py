"""Series fetched with several requests in flight end exactly as the walk
with one request at a time: the same files, records and notifications, from
a server whose answers come back in random order."""

import os
import re
import shutil
import signal
import subprocess
import time

import pytest

from conftest import (
    FAILURE, SERIES_DONE, SERIES_INTERRUPTED, STARTED, STATUS, UNEXPECTED, HttpServer, finish,
    messages, run_config, series_folders, wait_for_request, wait_until)

DELAY_MAX = "0.03"  # seconds, per answer

# name: (copied file, numRange_min, served files, script of special answers,
#        whether the download directory is unwritable, the names saved)
SCENARIOS = {
    "gaps_mixed_spelling": (
        "img020.jpg", 1,
        ["img020.jpg", "img019.jpg", "img018.png", "img017.png", "img015.webp", "img014.webp",
         "img13.jpg", "img12.jpg", "img11.JPG", "img10.JPG", "img009.gif", "img007.jpg",
         "img6.GIF", "img005.jpg", "img4.jpg", "img003.jpg", "img001.png"],
        {}, False,
        ["img020.jpg", "img019.jpg", "img018.png", "img017.png", "img015.webp", "img014.webp",
         "img013.jpg", "img012.jpg", "img011.jpg", "img010.jpg", "img009.gif", "img007.jpg",
         "img006.gif", "img005.jpg", "img004.jpg", "img003.jpg", "img001.png"]),
    "upper_case": (
        "IMG_0012.JPG", 5,
        ["IMG_0012.JPG", "IMG_0011.JPG", "IMG_0010.jpg", "IMG_0009.jpg", "IMG_0008.PNG",
         "IMG_0006.JPG", "IMG_5.jpg"],
        {}, False,
        ["IMG_0012.jpg", "IMG_0011.jpg", "IMG_0010.jpg", "IMG_0009.jpg", "IMG_0008.png",
         "IMG_0006.jpg", "IMG_0005.jpg"]),
    # Above 99 both spellings of a number are one address, asked for twice;
    # 97 exists only as its very last candidate.
    "repeated_and_last_candidates": (
        "img108.jpg", 95,
        ["img108.jpg", "img107.jpg", "img105.GIF", "img104.gif", "img103.gif", "img101.jpg",
         "img099.jpg", "img098.jpg", "img097.GIF", "img96.jpg"],
        {}, False,
        ["img108.jpg", "img107.jpg", "img105.gif", "img104.gif", "img103.gif", "img101.jpg",
         "img099.jpg", "img098.jpg", "img097.gif", "img096.jpg"]),
    "server_errors": (
        "img008.jpg", 1,
        ["img008.jpg", "img007.jpg", "img006.jpg", "img005.png", "img004.jpg", "img002.jpg",
         "img001.jpg"],
        {"/s/img007.jpg": {"statuses": [500, 200]},
         "/s/img006.jpg": {"statuses": [504, 200]},
         "/s/img005.jpg": {"statuses": [403]},
         "/s/img002.jpg": {"statuses": [502, 200]},
         "/s/img004.jpg": {"body": "<html><body>gone</body></html>"}},
        False, ["img008.jpg", "img007.jpg", "img006.jpg", "img005.png", "img002.jpg",
                "img001.jpg"]),
    "save_failure": ("img004.jpg", 1, ["img004.jpg", "img003.png", "img001.png"], {}, True, []),
}


def serving(work_dir, served, script, server_args):
    """A server in `work_dir` with the `served` files under /s/."""
    server = HttpServer(work_dir / "www", work_dir, server_args)
    for name, data in served.items():
        path = server.root / "s" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    server.set_script(script)
    return server


def run_series(sandbox, clipboard, tmp_path, scenario, parallel, served):
    copied, num_min, _files, script, unwritable, _saved = scenario
    label = f"n{parallel or 'default'}"
    (tmp_path / label).mkdir()
    server = serving(tmp_path / label, served, script, ["--delay-max", DELAY_MAX])
    try:
        download_dir = tmp_path / f"dl_{label}"
        if unwritable:
            download_dir = tmp_path / f"blocker_{label}"
            download_dir.write_text("x")
        config = run_config(sandbox, download_dir=download_dir, auto=False, num_min=num_min)
        config["downloader"].pop("parallelRequests", None)
        if parallel is not None:  # else the default
            config["downloader"]["parallelRequests"] = parallel
        sandbox.write_config(config)
        sandbox.log_file.unlink(missing_ok=True)
        clipboard.set_text(server.url("s/" + copied))
        result = sandbox.run()
        assert result.exit_code == 0, result.stderr
        tree = {}
        for folder in series_folders(download_dir) if not unwritable else []:
            for path in folder.iterdir():
                tree[path.name] = path.read_bytes()

        def plain(text):
            return text.replace(server.base_url, "BASE")

        records = [(r.category, plain(r.message)) for r in result.log_records]
        return tree, records, [plain(body) for body in result.bodies]
    finally:
        server.stop()


@pytest.mark.parametrize("name", list(SCENARIOS))
def test_parallel_walk_ends_as_the_serial_walk(sandbox, clipboard, tmp_path, name):
    scenario = SCENARIOS[name]
    served = {file: f"{file} ".encode() + os.urandom(2000) for file in scenario[2]}
    serial = run_series(sandbox, clipboard, tmp_path, scenario, 1, served)
    tree, records, bodies = serial
    for parallel in (None, 8):
        assert run_series(sandbox, clipboard, tmp_path, scenario, parallel, served) == serial
    assert bodies[0] == STARTED
    assert sorted(tree) == sorted(scenario[5])
    for data in tree.values():
        assert data in served.values()  # whole
    if scenario[4]:
        assert any(r[1].startswith("DLしたが保存できず。") for r in records)


def number_of(name):
    return int(re.search(r"(\d+)\.\w+$", name).group(1))


def run_resumed(sandbox, clipboard, tmp_path, scenario, served):
    """The parallel walk killed when about half its pages are saved, then
    run again: returns the tree, and the numbers asked for again though
    saved before the kill."""
    copied, num_min, _files, script, _unwritable, saved_names = scenario
    (tmp_path / "resumed").mkdir()
    # Slow answers, so that the kill comes in the middle of the walk.
    server = serving(tmp_path / "resumed", served, script, ["--delay", "0.15"])
    try:
        download_dir = tmp_path / "dl_resumed"
        config = run_config(sandbox, download_dir=download_dir, auto=False, num_min=num_min)
        config["downloader"]["parallelRequests"] = 8
        sandbox.write_config(config)
        clipboard.set_text(server.url("s/" + copied))

        def saved_so_far():
            return [p.name for folder in series_folders(download_dir) for p in folder.iterdir()]
        worker = sandbox.start()
        wait_until(lambda: len(saved_so_far()) >= len(saved_names) // 2, 60, "half the pages")
        worker.kill()
        worker.communicate(timeout=30)
        saved_before = {number_of(name) for name in saved_so_far()}
        assert len(saved_before) < len(saved_names), "the walk ended before the kill"
        asked_before = len(server.requests())
        result = sandbox.run()
        assert result.exit_code == 0, result.stderr
        [folder] = series_folders(download_dir)
        tree = {path.name: path.read_bytes() for path in folder.iterdir()}
        asked_again = {number_of(target) for target in server.requests()[asked_before:]}
        return tree, asked_again & saved_before
    finally:
        server.stop()


@pytest.mark.parametrize("name", [name for name in SCENARIOS if not SCENARIOS[name][4]])
def test_parallel_walk_resumed_in_the_middle_ends_as_the_serial_walk(
        sandbox, clipboard, tmp_path, name):
    scenario = SCENARIOS[name]
    served = {file: f"{file} ".encode() + os.urandom(2000) for file in scenario[2]}
    tree, _records, _bodies = run_series(sandbox, clipboard, tmp_path, scenario, 1, served)
    resumed_tree, asked_again = run_resumed(sandbox, clipboard, tmp_path, scenario, served)
    assert resumed_tree == tree
    assert asked_again == set()


# Forced to WebP, the pages saved are being converted when the signal comes.
@pytest.mark.parametrize("force", ["", "webp"])
def test_sigterm_during_a_parallel_walk(sandbox, clipboard, tmp_path, force):
    server = HttpServer(tmp_path / "www", tmp_path, ["--delay-max", DELAY_MAX])
    try:
        picture = {}
        if force:
            for ext in ("png", "jpg"):
                made = tmp_path / f"picture.{ext}"
                subprocess.run(["/usr/bin/convert", "-size", "1200x1200", "-seed", "1",
                                "plasma:fractal", str(made)], check=True)
                picture[ext] = made.read_bytes()
        served = {}
        for n in range(1, 61):
            ext = "png" if n % 2 else "jpg"
            name = f"img{n:03}.{ext}"
            # Bytes after the picture's end make each file one of its own.
            served[name] = picture.get(ext, b"") + f"{name} ".encode() + os.urandom(300_000)
            (server.root / "s").mkdir(parents=True, exist_ok=True)
            (server.root / "s" / name).write_bytes(served[name])
        # Slow bodies: several are mid-transfer when the signal comes.
        server.set_script({f"/s/img{n:03}.{'png' if n % 2 else 'jpg'}":
                           {"trickle": {"chunk": 30_000, "interval": 0.05}}
                           for n in range(1, 61)})
        config = run_config(sandbox, auto=True, num_min=1)
        config["convertable"]["force"] = force
        config["downloader"]["parallelRequests"] = 8
        sandbox.write_config(config)
        first = server.url("s/img060.jpg")
        second = server.url("s/img059.png")
        clipboard.set_text(f"{first}\n{second}")

        worker = sandbox.start()
        wait_for_request(server, "/s/img050.jpg")
        time.sleep(0.3)
        sent = time.monotonic()
        worker.send_signal(signal.SIGTERM)
        stopped = finish(sandbox, worker, timeout=30, started=sent)
    finally:
        server.stop()

    assert stopped.exit_code == -signal.SIGTERM
    assert stopped.duration < 10
    assert stopped.bodies == [STARTED]
    assert second in stopped.queue["webImgUrls"]
    records = stopped.log_records
    assert messages(records, STATUS, SERIES_INTERRUPTED) == [SERIES_INTERRUPTED + first]
    assert messages(records, FAILURE) == []
    assert messages(records, UNEXPECTED) == []
    [folder] = series_folders(sandbox.download_dir)
    saved = {path.name: path.read_bytes() for path in folder.iterdir()}
    assert saved, "nothing was saved before the signal"
    assert len(saved) < 60
    # Unconverted, whole, and nothing hidden or partial beside them.
    for name, data in saved.items():
        assert served[name] == data, name
    leftovers = [p.name for p in sandbox.download_dir.iterdir() if not p.is_dir()]
    assert leftovers == []


# Converting each page as soon as it is saved, while the walk goes on, ends
# exactly as converting them all after the walk.
AFTER_WALK = {"TOVRIN_CONVERT_AFTER_WALK": "1"}
TRASH = ("home", ".local", "share", "Trash")


def pictures(tmp_path, names, broken=()):
    """A small picture of its own for every name, in its extension's format;
    the `broken` ones are a JPEG's start and nothing after it."""
    made = tmp_path / "pictures"
    made.mkdir(exist_ok=True)
    served = {}
    for seed, name in enumerate(names, 1):
        if name in broken:
            served[name] = b"\xff\xd8\xff" + name.encode()
            continue
        out = made / f"{seed}.{name.rsplit('.', 1)[1].lower()}"
        subprocess.run(["/usr/bin/convert", "-size", f"{40 + seed}x32", "-seed", str(seed),
                        "plasma:fractal", str(out)], check=True)
        served[name] = out.read_bytes()
    return served


def trash_taken(sandbox):
    """The files in the Trash by name, then emptied for the next run."""
    trash = sandbox.root.joinpath(*TRASH)
    taken = {p.name: p.read_bytes() for p in (trash / "files").iterdir()} if trash.exists() else {}
    shutil.rmtree(trash, ignore_errors=True)
    return taken


def plain_paths(text, download_dir):
    """`text` with the download folder and the series folders' names left out."""
    folders = series_folders(download_dir) if download_dir.is_dir() else []
    for folder in folders:
        text = text.replace(folder.name, "FOLDER")
    return text.replace(str(download_dir), "DL")


def run_forced(sandbox, clipboard, tmp_path, scenario, served, label, env, delay=("--delay-max", DELAY_MAX)):
    """The series converted to WebP by force; returns its files, Trash,
    records and notifications, with the run's own paths left out."""
    copied, num_min, _files, script, unwritable, _saved = scenario
    (tmp_path / label).mkdir()
    server = serving(tmp_path / label, served, script, list(delay))
    try:
        download_dir = tmp_path / f"dl_{label}"
        if unwritable:
            download_dir = tmp_path / f"blocker_{label}"
            download_dir.write_text("x")
        config = run_config(sandbox, download_dir=download_dir, auto=True, num_min=num_min)
        config["convertable"]["force"] = "webp"
        config["downloader"]["parallelRequests"] = 8
        sandbox.write_config(config)
        sandbox.log_file.unlink(missing_ok=True)
        clipboard.set_text(server.url("s/" + copied))
        result = sandbox.run(env=env)
        assert result.exit_code in (0, 3), result.stderr
        tree = {}
        for folder in series_folders(download_dir) if not unwritable else []:
            for path in folder.iterdir():
                tree[path.name] = path.read_bytes()

        def plain(text):
            return plain_paths(text.replace(server.base_url, "BASE"), download_dir)

        records = [(r.category, plain(r.message)) for r in result.log_records]
        return tree, trash_taken(sandbox), records, [plain(body) for body in result.bodies]
    finally:
        server.stop()


@pytest.mark.parametrize("name", list(SCENARIOS))
def test_conversion_during_the_walk_ends_as_conversion_after_it(
        sandbox, clipboard, tmp_path, name):
    scenario = SCENARIOS[name]
    # The second page saved does not convert, while later ones still download.
    served = pictures(tmp_path, scenario[2], broken=scenario[2][1:2])
    after = run_forced(sandbox, clipboard, tmp_path, scenario, served, "after", AFTER_WALK)
    during = run_forced(sandbox, clipboard, tmp_path, scenario, served, "during", None)
    assert during == after
    tree, trashed, records, _bodies = after
    if not scenario[4]:
        assert sum(not name.endswith(".webp") for name in tree) == 1, sorted(tree)
        assert trashed, "nothing was converted"
        assert any(r[0] == UNEXPECTED for r in records)


def test_a_page_saved_early_that_fails_is_recorded_where_it_was(sandbox, clipboard, tmp_path):
    """The first page fails to convert long before the last is saved: its
    record stands after the walk's own, as without overlap."""
    names = [f"p{n:03}.png" for n in range(12, 0, -1)]
    scenario = ("p012.png", 1, names, {}, False, names)
    served = pictures(tmp_path, names, broken=["p012.png"])
    slow = ("--delay", "0.4")  # eight in flight: the walk takes a second or two
    after = run_forced(sandbox, clipboard, tmp_path, scenario, served, "after", AFTER_WALK, slow)
    during = run_forced(sandbox, clipboard, tmp_path, scenario, served, "during", None, slow)
    assert during == after
    _tree, trashed, records, _bodies = during
    assert len(trashed) == 11
    failures = [i for i, r in enumerate(records) if r[0] == UNEXPECTED]
    assert len(failures) == 1
    failure = records[failures[0]][1]
    assert failure.startswith("形式変換でエラーした。") and failure.endswith("/p012.png"), failure
    # After every record of the walk, before the series' end.
    assert records[failures[0] + 1][1].startswith(SERIES_DONE)


def resumed_forced(sandbox, clipboard, tmp_path, scenario, served, label, env):
    """The forced series killed when about half its pages are saved, then
    run again: its files, Trash and the second run's records and notifications."""
    copied, num_min, _files, script, _unwritable, saved_names = scenario
    (tmp_path / label).mkdir()
    server = serving(tmp_path / label, served, script, ["--delay", "0.15"])
    try:
        download_dir = tmp_path / f"dl_{label}"
        config = run_config(sandbox, download_dir=download_dir, auto=True, num_min=num_min)
        config["convertable"]["force"] = "webp"
        config["downloader"]["parallelRequests"] = 8
        sandbox.write_config(config)
        sandbox.log_file.unlink(missing_ok=True)
        clipboard.set_text(server.url("s/" + copied))

        def saved_so_far():
            return [p.name for folder in series_folders(download_dir) for p in folder.iterdir()]
        worker = sandbox.start(env=env)
        wait_until(lambda: len(saved_so_far()) >= len(saved_names) // 2, 60, "half the pages")
        worker.kill()
        worker.communicate(timeout=30)
        assert len(saved_so_far()) < len(saved_names), "the walk ended before the kill"
        # Nothing converted or trashed before the walk's end.
        assert not sandbox.root.joinpath(*TRASH).exists()
        assert all(not name.endswith(".webp") or served.get(name) for name in saved_so_far())
        sandbox.log_file.unlink(missing_ok=True)
        result = sandbox.run(env=env)
        assert result.exit_code in (0, 3), result.stderr
        [folder] = series_folders(download_dir)
        tree = {path.name: path.read_bytes() for path in folder.iterdir()}

        def plain(text):
            return plain_paths(text.replace(server.base_url, "BASE"), download_dir)
        # Which numbers the first run saved varies with the moment of the
        # kill; what the second run converted, trashed and said does not.
        records = [(r.category, plain(r.message)) for r in result.log_records
                   if r.category == UNEXPECTED or r.message.startswith(SERIES_DONE)]
        return tree, trash_taken(sandbox), records, [plain(body) for body in result.bodies]
    finally:
        server.stop()


@pytest.mark.parametrize("name", [name for name in SCENARIOS if not SCENARIOS[name][4]])
def test_conversion_during_the_walk_killed_and_resumed_ends_as_after_it(
        sandbox, clipboard, tmp_path, name):
    scenario = SCENARIOS[name]
    served = pictures(tmp_path, scenario[2], broken=scenario[2][1:2])
    after = resumed_forced(sandbox, clipboard, tmp_path, scenario, served, "after", AFTER_WALK)
    during = resumed_forced(sandbox, clipboard, tmp_path, scenario, served, "during", None)
    assert during == after
    tree = after[0]
    assert sum(not name.endswith(".webp") for name in tree) == 1, sorted(tree)
