"""scripts/demo.sh: one run against the sample series it serves itself."""

import os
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
