"""scripts/demo.sh: one run against the sample series it serves itself; and
Command 1 of the README, run in a clean copy of the sources, which builds the
tool and ends by showing the demo's downloaded series."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import SOURCE_DIR

DEMO = SOURCE_DIR / "scripts" / "demo.sh"
DEMO_TIMEOUT = 300


def session_members(session_id):
    """Process ids still in the session `session_id`."""
    members = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == session_id:  # stat field 6, counted after the name
            members.append(int(entry.name))
    return members


def run_demo(binary, workdir):
    # Its own session: every process it starts can be found afterwards.
    process = subprocess.Popen(
        ["sh", str(DEMO), str(binary), "--workdir", str(workdir), "--pace", "0"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        start_new_session=True)
    try:
        stdout, stderr = process.communicate(timeout=DEMO_TIMEOUT)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, 9)
            process.wait()
    return process.returncode, stdout, stderr, process.pid


def test_demo_downloads_the_sample_series(tovrin_binary, tmp_path):
    workdir = tmp_path / "demo"
    status, stdout, stderr, session = run_demo(tovrin_binary, workdir)

    assert status == 0, stdout + stderr
    folders = [p for p in (workdir / "downloads").iterdir() if p.is_dir()]
    assert len(folders) == 1
    files = sorted(folders[0].iterdir())
    # Complete except the missing page, and uniform: one extension, one format.
    assert [p.stem for p in files] == ["page001", "page002", "page003", "page004",
                                       "page006", "page007", "page008"]
    assert {p.suffix for p in files} == {".webp"}
    formats = subprocess.run(["identify", "-format", "%m\n", *map(str, files)],
                             capture_output=True, text=True, timeout=60).stdout.split()
    assert formats == ["WEBP"] * 7
    for name in ("page001.webp", "page008.webp"):
        assert name in stdout
    assert "ダウンロード失敗したファイル：1" in stdout
    assert "/book/page5.xxx" in stdout
    assert "As expected" in stdout
    assert session_members(session) == []


def test_demo_fails_when_the_run_fails(tmp_path):
    broken = tmp_path / "tovrin"
    broken.write_text("#!/bin/sh\nexit 1\n")
    broken.chmod(0o755)

    status, stdout, stderr, session = run_demo(broken, tmp_path / "demo")

    assert status == 1
    assert "exit status 1" in stdout
    assert session_members(session) == []


def readme_command(number):
    """The command line under "# <number>." in the README's first sh block."""
    readme = (SOURCE_DIR / "README.md").read_text(encoding="utf-8")
    block = re.search(r"```sh\n(.*?)```", readme, re.S).group(1)
    match = re.search(rf"^# {number}\..*\n(.+)$", block, re.M)
    assert match, block
    return match.group(1)


def clean_copy(destination):
    """The sources as a fresh clone would have them, with the working tree's
    own changes: every file git tracks or would track, no build folders.
    Sources that are not a git working tree (a copy, as in a clean root)
    are taken whole but for their build folders."""
    try:
        listed = subprocess.run(
            ["git", "-C", str(SOURCE_DIR), "ls-files", "-z", "--cached", "--others",
             "--exclude-standard"], capture_output=True, timeout=60)
    except FileNotFoundError:
        listed = None
    if listed is not None and listed.returncode == 0:
        names = filter(None, listed.stdout.decode().split("\0"))
    else:
        names = (str(path.relative_to(SOURCE_DIR)) for path in SOURCE_DIR.rglob("*")
                 if not path.relative_to(SOURCE_DIR).parts[0].startswith(("build", ".git")))
    for name in names:
        source = SOURCE_DIR / name
        if source.is_file():
            target = destination / name
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, target)
    return destination


def test_readme_command_1_ends_by_showing_the_downloaded_series(tmp_path):
    command = readme_command(1)
    steps = [step.strip() for step in command.split("&&")]
    # The set-up steps install packages as root; the machine has them already.
    assert [s for s in steps if s.startswith("sh scripts/setup")] == [
        "sh scripts/setup.sh", "sh scripts/setup-demo.sh"]
    demo_steps = [s for s in steps if not s.startswith("sh scripts/setup")]
    assert demo_steps == ["sh scripts/demo.sh"]
    clone = clean_copy(tmp_path / "tovrin")
    env = dict(os.environ)
    if shutil.which("ccache"):  # a rebuild of the same sources costs little
        env.update(CMAKE_C_COMPILER_LAUNCHER="ccache", CMAKE_CXX_COMPILER_LAUNCHER="ccache",
                   CCACHE_BASEDIR=str(clone), CCACHE_NOHASHDIR="1")

    process = subprocess.Popen(
        ["sh", "-c", " && ".join(demo_steps)], cwd=clone, env=env, stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        stdout, stderr = process.communicate(timeout=DEMO_TIMEOUT + 900)  # with the build
    finally:
        if process.poll() is None:
            os.killpg(process.pid, 9)
            process.wait()
    kept = re.search(r"remove it with: rm -rf (\S+)", stdout)
    if kept:
        shutil.rmtree(kept.group(1), ignore_errors=True)

    assert process.returncode == 0, stdout + stderr
    assert (clone / "build" / "tovrin").is_file()
    # The listing of the series is the last section before the verdict.
    tail = stdout[stdout.rindex("Downloaded series ("):]
    for num in (1, 2, 3, 4, 6, 7, 8):
        assert f"page{num:03d}.webp" in tail
    assert "As expected" in tail
    assert "Log (" not in tail and "Notifications:" not in tail
